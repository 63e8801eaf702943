#include "base/io.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kelpo {

namespace {

// Output is handed to the stream once this much is pending; a block of
// kDirectBlock bytes or more (a MIDI track chunk, the bank) goes to it at once,
// without a copy. So a run holds little besides what it builds.
constexpr std::size_t kFlushThreshold = 16 * 1024;
constexpr std::size_t kDirectBlock = 4 * 1024;
// Input is read in blocks of this size, into storage reserved for a title,
// a PCM name and a 64 KiB data block (pages are used only as they are read).
constexpr std::size_t kReadBlock = 16 * 1024;
constexpr std::size_t kKeptReserve = 96 * 1024;

void write_pending(ByteOutput& output) {
    if (output.file == nullptr || output.pending.empty()) return;
    if (!output.failed &&
        std::fwrite(output.pending.data(), 1, output.pending.size(), output.file) != output.pending.size()) {
        output.failed = true;
    }
    output.pending.clear();
}

}  // namespace

void output_put(ByteOutput& output, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    output.touched = true;
    if (output.file != nullptr && count >= kDirectBlock) {
        write_pending(output);
        if (!output.failed && std::fwrite(bytes, 1, count, output.file) != count) output.failed = true;
        return;
    }
    buffer_append(output.pending, bytes, count);
    if (output.file != nullptr && output.pending.size() >= kFlushThreshold) write_pending(output);
}

void output_text(ByteOutput& output, const char* text) {
    output_put(output, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

// The messages use only %d, %x and %s; formatting them here is several
// times cheaper than vsnprintf, which matters for songs with thousands of
// voice changes. A message is put together in a line buffer, one character
// at a time (they are short), and handed to the log in one piece. The fill
// count is a local of its own: a count inside the buffer's struct would be
// read again after every character stored.
namespace {

void put_formatted(ByteOutput& output, const char* format, std::va_list args) {
    char text[128];
    std::size_t length = 0;
    const auto put = [&](char c) {
        if (length == sizeof text) {
            output_put(output, reinterpret_cast<const std::uint8_t*>(text), length);
            length = 0;
        }
        text[length++] = c;
    };
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c != '%') {
            put(*c);
            continue;
        }
        ++c;
        if (*c == 's') {
            for (const char* t = va_arg(args, const char*); *t != '\0'; ++t) put(*t);
        } else if (*c == 'd' || *c == 'x') {
            bool hex = *c == 'x';
            long long value = hex ? static_cast<long long>(va_arg(args, unsigned)) : va_arg(args, int);
            bool negative = value < 0;
            unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                                    : static_cast<unsigned long long>(value);
            char digits[24];
            int count = 0;
            do {
                digits[count++] = hex ? "0123456789abcdef"[magnitude & 15] : static_cast<char>('0' + magnitude % 10);
                magnitude = hex ? magnitude >> 4 : magnitude / 10;
            } while (magnitude != 0);
            if (negative) put('-');
            while (count > 0) put(digits[--count]);
        } else if (*c == '%') {
            put('%');
        } else {
            break;  // no other conversion is used
        }
    }
    output_put(output, reinterpret_cast<const std::uint8_t*>(text), length);
}

}  // namespace

void log_printf(Log& log, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    put_formatted(log.text, format, args);
    va_end(args);
}

void log_progress(Log& log, const char* format, ...) {
    if (log.quiet) return;
    std::va_list args;
    va_start(args, format);
    put_formatted(log.text, format, args);
    va_end(args);
}

bool output_flush(ByteOutput& output) {
    write_pending(output);
    if (output.file != nullptr && std::fflush(output.file) != 0) output.failed = true;
    return !output.failed;
}

void output_discard(ByteOutput& output) { output.pending.clear(); }

std::size_t read_at_most(std::FILE* file, void* bytes, std::size_t limit, bool& failed) {
    std::size_t got = std::fread(bytes, 1, limit, file);
    failed = got < limit && std::ferror(file) != 0;
    return got;
}

int input_byte(InputReader& input, std::size_t offset) {
    while (offset >= input.kept.size()) {
        if (input.at_end) return input.failed ? kInputFailed : kInputEnd;
        std::size_t have = input.kept.size();
        // Room for a whole song at once: growing by doubling would leave the
        // smaller copies behind, touched, in the heap.
        if (have == 0) input.kept.reserve(kKeptReserve);
        if (input.file == nullptr) {
            std::size_t left = input.memory_size > have ? input.memory_size - have : 0;
            std::size_t take = std::min(left, kReadBlock);
            if (take == 0) {
                input.at_end = true;
                return kInputEnd;
            }
            input.kept.insert(input.kept.end(), input.memory + have, input.memory + have + take);
            continue;
        }
        // Read beside the kept bytes and appended: growing them first would
        // clear a whole block (and touch its pages) for a song of a few KB.
        std::uint8_t block[kReadBlock];
        bool failed = false;
        std::size_t got = read_at_most(input.file, block, kReadBlock, failed);
        input.kept.insert(input.kept.end(), block, block + got);
        if (got < kReadBlock) {
            input.failed = failed;
            input.at_end = true;
        }
    }
    return input.failed ? kInputFailed : input.kept[offset];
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

std::string local_text(const char* utf8) {
    std::wstring wide = widen(utf8);
    int length = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string(utf8);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(length) - 1);
    return text;
}

namespace {
bool ansi_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }
}  // namespace

NameRules system_name_rules() {
    NameRules rules;
    rules.windows_paths = true;
    if (GetACP() != CP_UTF8) rules.is_lead_byte = ansi_lead_byte;
    return rules;
}

bool is_terminal(std::FILE* stream) {
    // _isatty also says yes for NUL and other character devices; only a
    // console has a console mode.
    int fd = _fileno(stream);
    if (fd < 0 || !_isatty(fd)) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

int run_with_utf8_arguments(int argc, wchar_t** wargv, int (*run)(int, const char* const*)) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
        if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, arg.data(), length, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        args.push_back(std::move(arg));
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}

void set_binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

#else

std::FILE* open_file(const char* utf8_name, const char* mode) { return std::fopen(utf8_name, mode); }

std::string local_text(const char* utf8) { return std::string(utf8); }

NameRules system_name_rules() { return NameRules{}; }

bool is_terminal(std::FILE* stream) {
    int fd = fileno(stream);
    return fd >= 0 && isatty(fd) != 0;
}

void set_binary_stdio() {}

#endif

}  // namespace kelpo
