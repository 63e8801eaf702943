#include "base/io.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <string>
#endif

namespace kelpo {

namespace {

// Output is handed to the stream once this much is pending.
constexpr std::size_t kFlushThreshold = 64 * 1024;
// Input is read in blocks of this size.
constexpr std::size_t kReadBlock = 16 * 1024;

void write_pending(Sink& sink) {
    if (sink.file == nullptr || sink.pending.empty()) return;
    if (!sink.failed &&
        std::fwrite(sink.pending.data(), 1, sink.pending.size(), sink.file) != sink.pending.size()) {
        sink.failed = true;
    }
    sink.pending.clear();
}

}  // namespace

void sink_put(Sink& sink, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    sink.touched = true;
    if (sink.file != nullptr && count >= kFlushThreshold) {
        // A large block goes straight to the stream, without a copy.
        write_pending(sink);
        if (!sink.failed && std::fwrite(bytes, 1, count, sink.file) != count) sink.failed = true;
        return;
    }
    sink.pending.insert(sink.pending.end(), bytes, bytes + count);
    if (sink.file != nullptr && sink.pending.size() >= kFlushThreshold) write_pending(sink);
}

void sink_put_byte(Sink& sink, std::uint8_t byte) { sink_put(sink, &byte, 1); }

void sink_printf(Sink& sink, const char* format, ...) {
    char text[512];
    std::va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) return;
    // Every message is short; a longer text (an argument echoed back) is
    // formatted again at its full size.
    if (static_cast<std::size_t>(length) >= sizeof text) {
        std::vector<char> big(static_cast<std::size_t>(length) + 1);
        va_start(args, format);
        std::vsnprintf(big.data(), big.size(), format, args);
        va_end(args);
        sink_put(sink, reinterpret_cast<const std::uint8_t*>(big.data()), static_cast<std::size_t>(length));
        return;
    }
    sink_put(sink, reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(length));
}

bool sink_flush(Sink& sink) {
    write_pending(sink);
    if (sink.file != nullptr && std::fflush(sink.file) != 0) sink.failed = true;
    return !sink.failed;
}

void sink_discard(Sink& sink) { sink.pending.clear(); }

int input_byte(InputReader& input, std::size_t offset) {
    while (offset >= input.kept.size()) {
        if (input.at_end) return -1;
        std::size_t have = input.kept.size();
        if (input.file == nullptr) {
            std::size_t left = input.memory_size > have ? input.memory_size - have : 0;
            std::size_t take = std::min(left, kReadBlock);
            if (take == 0) {
                input.at_end = true;
                return -1;
            }
            input.kept.insert(input.kept.end(), input.memory + have, input.memory + have + take);
            continue;
        }
        input.kept.resize(have + kReadBlock);
        std::size_t got = std::fread(input.kept.data() + have, 1, kReadBlock, input.file);
        input.kept.resize(have + got);
        if (got < kReadBlock) {
            // A short read is the end of the input or a failure; either way
            // nothing more is read from this stream.
            if (std::ferror(input.file)) input.read_error = true;
            input.at_end = true;
        }
    }
    return input.kept[offset];
}

#if defined(_WIN32)

namespace {

std::wstring widen(const char* utf8) {
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length) - 1);
    return wide;
}

}  // namespace

std::FILE* open_file(const char* utf8_name, const char* mode) {
    std::wstring name = widen(utf8_name);
    std::wstring wide_mode = widen(mode);
    if (name.empty()) return nullptr;
    return _wfopen(name.c_str(), wide_mode.c_str());
}

void set_binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

#else

std::FILE* open_file(const char* utf8_name, const char* mode) { return std::fopen(utf8_name, mode); }

void set_binary_stdio() {}

#endif

}  // namespace kelpo
