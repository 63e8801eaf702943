// kelpo-batch: whole folders of songs through the library, in worker
// threads of one process. The run in order:
//   1. the command line (options.cpp);
//   2. the songs: every file named, every *.mdx (any case) below every folder
//      named, with the outputs each one gets (songs.cpp);
//   3. the output folders, made before any song is converted, and what is
//      already at each output's name (song.cpp);
//   4. the songs, each by one worker: read, converted, its outputs written
//      through temporary files (song.cpp), their results printed in song
//      order as they come in, with a progress bar on a terminal (batch.cpp);
//   5. the summary and the JSON report (report.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelpo/kelpo.h"
#include "programs/start.h"

namespace kelpo::batch {

namespace fs = std::filesystem;

struct BatchOptions {
    std::vector<fs::path> inputs;   // files and folders, as given
    fs::path output_dir;            // empty: each song's outputs beside it
    bool midi = true;
    bool svg = false;
    bool json = false;
    bool force = false;             // replace existing outputs
    bool quiet = false;
    unsigned jobs = 0;              // 0: one per core
    fs::path report;                // empty: no JSON report
    bool wav = false;               // NAME.wav, the song as kelpo-render plays it
    bool stems = false;             // NAME-A.wav ... for each channel that has notes
    kelpo_stream_options render{};  // rate, length and level of the renders
    bool lufs = false;              // --normalize=lufs: the loudness to -16 LUFS
};

// The most temporary files a worker holds at once: one per output.
inline constexpr unsigned kMostOutputs = 4 + 1 + KELPO_CHANNELS;

enum class OutputType { bank, midi, svg, json, wav, stem };

struct Output {
    OutputType type = OutputType::bank;
    int channel = -1;               // a stem's: 0 for A
    fs::path path;
    bool written = false;           // false: not written (it existed, or the song failed)
    bool existed = false;           // there before the run and kept
    bool present = false;           // something is there before the run (kept or replaced)
    std::uint64_t bytes = 0;
};

// One song and what becomes of it.
struct Song {
    fs::path source;                // as found: the argument, or the folder argument / the path below it
    std::string file_name;          // UTF-8 (POSIX: the name's bytes): the voices are named after it
    fs::path output_base;           // the outputs are this plus ".fxb", ".mid", ".svg", ".json"
    std::string problem;            // set before the run: why it is not converted (an unreadable folder...)
    std::string not_a_song;         // set for a *.mdx entry of a folder that is no song file: what it is
                                    // ("a FIFO", "a dangling link"...); skipped with that reason

    enum class Status { converted, failed, skipped } status = Status::failed;
    std::string error;              // why it failed
    int error_number = 0;           // errno behind `error`, 0 when none; its text is added when printed
    std::vector<Output> outputs;
    kelpo_warning_counts warnings{};
    kelpo_warning_details details{};   // the same counts, and each channel's silent notes
    bool warned = false;            // any of the warnings the summary lists
};

// The exit statuses.
inline constexpr int kAllConverted = 0;       // every song converted or up to date
inline constexpr int kUsageError = 1;         // and an output folder or report that cannot be written
inline constexpr int kSomeNotConverted = 2;   // a song failed, or a PATH holds no song

// 1. Parses argv into `options`. Returns -1 to go on, or the exit status
// of a run that ends there (--help, --version, a usage error on the log).
int parse_options(int argc, const char* const* argv, BatchOptions& options, Process& process);

// 2. The songs of every input in a fixed order (folders walked in name order),
// each with its outputs planned. A folder is read whole and closed before the
// next is opened: one open file at a time, whatever the depth. The folders
// named that hold no song at all go to `without_songs`.
std::vector<Song> find_songs(const BatchOptions& options, std::vector<fs::path>& without_songs);

// 3. What is at each song's output names already (kept, replaced with
// --force, or in the way: the song's `problem`), looked at for every song
// before any worker starts. A name looked up once is known to the system
// from then on: workers that each looked up their own new names in one
// folder would take turns at the folder's lock with the workers adding
// files there, and more workers would make the run slower.
void look_at_outputs(const BatchOptions& options, std::vector<Song>& songs);

// A worker's storage for the song it reads, reused for each song.
struct SongBuffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
};

// 4. Converts one song and writes its outputs; fills its status, error,
// outputs and warnings.
void convert_song(const BatchOptions& options, Song& song, SongBuffer& buffer);

// A name or path as messages show it: control bytes, invalid UTF-8 and
// bidirectional controls as \xNN, the rest as it is.
std::string printable(const std::string& text);
std::string printable(const fs::path& path);
// The system's text for an error number.
std::string error_text(int error);

// 5. The summary lines, the report document.
std::string summary_text(const std::vector<Song>& songs, bool quiet);
std::string report_json(const std::vector<Song>& songs);
// "kelpo-batch: PATH: ERROR" for a song that failed.
std::string failure_line(const Song& song);

// The whole program on the process's streams; returns the exit status.
int run_batch(int argc, const char* const* argv);

}  // namespace kelpo::batch
