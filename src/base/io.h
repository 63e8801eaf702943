// Byte streams of a run: where bytes come from and where they go.
//
// Output is collected in memory and handed to the C stream in large blocks;
// an output without a stream simply keeps everything, which is how tests and
// the fuzzer run the whole conversion without touching a file. Input is kept as it
// is read, so the data block can be taken again after the header scan has
// passed it, without ever seeking: pipes work like files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/compiler.h"

namespace kelpo {

// Bytes on their way out: handed to `file` in large blocks, or, without a
// file, kept in `pending`, which a caller may take over (the library hands
// it to its caller without a copy).
struct ByteOutput {
    std::FILE* file = nullptr;              // null: bytes stay in `pending`
    ByteBuffer pending;                     // bytes not yet handed to `file`
    bool failed = false;                    // a write, flush or close failed
    bool touched = false;                   // anything was ever put here
};

void output_put(ByteOutput& output, const std::uint8_t* bytes, std::size_t count);
void output_text(ByteOutput& output, const char* text);
// Hands what is pending to the stream and flushes it. Returns false once any
// write to this output has failed.
bool output_flush(ByteOutput& output);
// Drops what is pending without writing it (a run that stops writes nothing).
void output_discard(ByteOutput& output);

// The messages of a run: errors and warnings always, progress lines unless
// quiet.
struct Log {
    ByteOutput text;
    bool quiet = false;                     // progress lines are dropped (-q)
};

// printf-style text into the log, for every message of the run; knows the
// conversions %d, %x (unsigned) and %s.
void log_printf(Log& log, const char* format, ...) KELPO_PRINTF(2, 3);
// A progress line (a report of what the run does, not an error or a
// warning): as log_printf, or nothing when the log is quiet.
void log_progress(Log& log, const char* format, ...) KELPO_PRINTF(2, 3);

struct InputReader {
    std::FILE* file = nullptr;              // null: read from `memory`
    const std::uint8_t* memory = nullptr;
    std::size_t memory_size = 0;
    std::vector<std::uint8_t> kept;         // every byte read, from offset 0
    bool at_end = false;                    // the input has no more bytes
    bool failed = false;                    // the input failed (not its end)
};

// Reads up to `limit` bytes of `file` into `bytes` in one call, which
// returns short only at the input's end or on a failure: either way nothing
// more is to be read from the stream. Returns the count; `failed` says the
// stream failed (not merely ended).
std::size_t read_at_most(std::FILE* file, void* bytes, std::size_t limit, bool& failed);

inline constexpr int kInputEnd = -1;
inline constexpr int kInputFailed = -2;

// The byte at file offset `offset`, reading on as far as needed; kInputEnd
// when the input ends before it, kInputFailed once the input has failed
// (from the read that failed on, even for a byte it still delivered).
int input_byte(InputReader& input, std::size_t offset);

// Opens a file by its UTF-8 name ("rb" or "wb"); on Windows the name is
// converted so that non-ASCII names open too.
std::FILE* open_file(const char* utf8_name, const char* mode);

// A UTF-8 argument as the bytes this system's programs use for text: on
// Windows its ANSI code page ('?' for what it cannot show), elsewhere as is.
std::string local_text(const char* utf8);

// How a file name in this system's text (local_text) is read, when a voice
// name is made from it.
struct NameRules {
    bool windows_paths = false;                    // '\' and a "C:" prefix end the directory too
    bool (*is_lead_byte)(unsigned char) = nullptr;  // a double-byte code page's lead bytes;
                                                   // null: the name is UTF-8 (or plain bytes)
};

// The rules of this system: on Windows its paths and the ANSI code page the
// names come in.
NameRules system_name_rules();

// True when `stream` is an interactive terminal (on Windows: a console).
bool is_terminal(std::FILE* stream);
#if defined(_WIN32)
// Runs `run` with the process's UTF-16 arguments as UTF-8, so that any file
// name, Japanese ones included, opens; for a program's wmain.
int run_with_utf8_arguments(int argc, wchar_t** wargv, int (*run)(int, const char* const*));
#endif

// Makes standard input and output carry raw bytes (a no-op where they already do).
void set_binary_stdio();

}  // namespace kelpo
