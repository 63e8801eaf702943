// The run: folders made, songs handed to the workers, results printed in
// song order as they arrive, then the summary and the report.
#include "batch/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/io.h"
#include "base/output_file.h"
#include "base/path_text.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/safe_write.h"

namespace kelpo::batch {

namespace {

void print(const std::string& text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

// Workers: as asked, or one per core; no more than there are songs, and
// no more than the open-file limit allows beside the descriptors open at the
// start (the standard ones, any inherited) and one spare: a worker holds
// each of a song's outputs open until all of them are in place, and one
// more file for what the C library opens on its own; the song is closed
// before they open.
unsigned worker_count(unsigned asked, std::size_t songs, std::size_t files_per_worker) {
    unsigned count = asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency());
    count = std::min<unsigned>(count, static_cast<unsigned>(kSignalSlots / std::max<std::size_t>(4, files_per_worker)));
    if (std::size_t files = open_file_limit(); files != 0) {
        const std::size_t held = open_descriptor_count() + 1;
        std::size_t spare = files >= held + files_per_worker ? (files - held) / files_per_worker : 1;
        if (spare < count) count = static_cast<unsigned>(spare);
    }
    if (songs < count) count = static_cast<unsigned>(std::max<std::size_t>(songs, 1));
    return count;
}

// The first folder from `top` down to `folder` (below it) that is a
// symbolic link, or an empty path: the outputs under -o DIR stay inside it,
// and a link planted in the tree there could lead them anywhere.
fs::path link_on_the_way(const fs::path& top, const fs::path& folder) {
    fs::path at = top;
    for (const fs::path& part : folder.lexically_relative(top)) {
        if (part == ".") continue;
        at /= part;
        if (link_type(path_to_utf8(at)) == LinkType::link) return at;
    }
    return fs::path();
}

// The folders the outputs go to under -o, made before the workers start;
// the songs of a folder that cannot be made, or that a link below -o DIR
// would lead elsewhere, fail.
void make_output_folders(const fs::path& top, std::vector<Song>& songs) {
    std::set<fs::path> made;
    std::map<fs::path, std::pair<std::string, int>> refused;
    for (Song& song : songs) {
        if (!song.problem.empty() || song.outputs.empty()) continue;
        fs::path folder = song.output_base.parent_path();
        if (folder.empty() || made.count(folder) != 0) continue;
        if (auto it = refused.find(folder); it != refused.end()) {
            song.problem = it->second.first;
            song.error_number = it->second.second;
            continue;
        }
        std::error_code ec;
        fs::path link = link_on_the_way(top, folder);
        if (link.empty()) fs::create_directories(folder, ec);
        if (link.empty() && !ec) link = link_on_the_way(top, folder);
        if (!link.empty()) {
            song.problem = "the output folder " + printable(link) + " is a symbolic link; nothing is written through it";
            song.error_number = 0;
        } else if (ec || !fs::is_directory(folder, ec)) {
            song.problem = "cannot make the output folder " + printable(folder);
            song.error_number = ec ? ec.value() : ENOTDIR;
        } else {
            made.insert(folder);
            continue;
        }
        refused[folder] = {song.problem, song.error_number};
    }
}

OutputRules report_rules() {
    OutputRules rules;
    rules.write.program = "kelpo-batch";
    rules.dash_is_stdout = true;
    rules.stdout_by_name = true;
    return rules;
}

// Why the report may not be written where it is asked for, or empty: over
// a song of the run, or over one of its outputs (known by their folder and
// name, since most do not exist yet), or on standard output when that is a
// song.
std::string report_refusal(const BatchOptions& options, const std::vector<Song>& songs) {
    const std::string report = path_to_utf8(options.report);
    const bool to_stdout = report == "-" || is_standard_output(report);
    FileId folder;
    const bool known = !to_stdout && file_id(folder_of(report), folder);
    const std::string name = base_name(report);
    // `--report *.mdx`, its name forgotten: the first song became the report.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
    for (char& c : tail) c = lower(c);
    if (!to_stdout && tail == ".mdx" && file_type(report) == FileType::regular) {
        return "the report " + printable(options.report) + " is a song file (*.mdx); not written over it";
    }
    for (const Song& song : songs) {
        const std::string source = path_to_utf8(song.source);
        if (to_stdout ? same_file(stdout, source) : same_file(report, source)) {
            return "the report " + printable(options.report) + " is the song " + printable(song.source) +
                   "; not written over it";
        }
        for (const Output& out : song.outputs) {
            const std::string output = path_to_utf8(out.path);
            FileId out_folder;
            if (to_stdout ? same_file(stdout, output)
                          : known && base_name(output) == name && file_id(folder_of(output), out_folder) &&
                                out_folder == folder) {
                return "the report " + printable(options.report) + " is the output " + printable(out.path) +
                       " of the song " + printable(song.source) + "; not written over it";
            }
        }
    }
    return std::string();
}

// What a killed run left in the folders this one writes: each folder once.
void clear_leftovers(const BatchOptions& options, const std::vector<Song>& songs) {
    std::set<std::string> folders;
    for (const Song& song : songs) {
        if (!song.outputs.empty() && song.problem.empty()) folders.insert(folder_of(path_to_utf8(song.output_base)));
    }
    const std::string report = path_to_utf8(options.report);
    if (!report.empty() && report != "-") folders.insert(folder_of(report));
    for (const std::string& folder : folders) remove_leftover_temporary_files(folder, "kelpo-batch");
}

// The order the workers take the songs in: one from each output folder in
// turn. Files made or renamed in one folder wait for each other (the
// folder is locked for each), so workers spread over folders run side by
// side where workers in one folder would take turns.
std::vector<std::size_t> work_order(const std::vector<Song>& songs) {
    std::map<fs::path, std::vector<std::size_t>> by_folder;
    for (std::size_t i = 0; i < songs.size(); ++i) by_folder[songs[i].output_base.parent_path()].push_back(i);
    std::vector<std::size_t> order;
    order.reserve(songs.size());
    for (std::size_t round = 0; order.size() < songs.size(); ++round) {
        for (const auto& [folder, members] : by_folder) {
            if (round < members.size()) order.push_back(members[round]);
        }
    }
    return order;
}

std::string progress_bar(std::size_t done, std::size_t total, std::size_t failed) {
    constexpr std::size_t kWidth = 30;
    std::size_t filled = total == 0 ? kWidth : done * kWidth / total;
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
                      std::to_string(done) + "/" + std::to_string(total) + " songs";
    if (failed > 0) bar += ", " + std::to_string(failed) + " failed";
    return bar + "\x1b[K";
}

// A song up to date (its outputs were there and are kept) is as good as
// one converted: a second run over a converted folder succeeds.
int finish(const BatchOptions& options, const std::vector<Song>& songs, bool path_without_songs, bool stdout_closed) {
    print(summary_text(songs, options.quiet));
    int status = path_without_songs ? kSomeNotConverted : kAllConverted;
    // A *.mdx that is no song file (a FIFO, a dangling link) is not up to
    // date: something in the tree is not what it seems.
    for (const Song& song : songs) {
        if (song.status == Song::Status::failed || !song.not_a_song.empty()) status = kSomeNotConverted;
    }
    if (!options.report.empty()) {
        std::string json = report_json(songs);
        OutputFile out;
        bool written = output_open(out, path_to_utf8(options.report), report_rules());
        if (written && out.place == OutputPlace::standard_output && stdout_closed) {
            // The null device took the place of a standard output the
            // process was started without: the report went nowhere.
            out.error = EBADF;
            written = false;
        }
        written = written && output_write(out, json.data(), json.size()) && output_finish(out) && output_commit(out);
        if (!written) {
            output_abandon(out);
            print("kelpo-batch: cannot write the report " + printable(options.report) + ": " +
                  error_text(out.error != 0 ? out.error : EIO) + "\n");
            status = kUsageError;
        }
    }
    return status;
}

// A progress bar redraws its line with a carriage return and an escape
// sequence: only on a terminal that takes them.
bool shows_progress_bar() {
    if (!is_terminal(stderr)) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int run(int argc, const char* const* argv, Process& process) {
    BatchOptions options;
    if (int status = parse_options(argc, argv, options, process); status >= 0) return status;
    // A file-size limit fails the write of one output (EFBIG), which is
    // cleaned up as any failed write; the other signals end the run with
    // the temporary files removed.
    remove_temporary_files_on_signals(FileSizeSignal::ignore);

    std::error_code ec;
    if (!options.output_dir.empty()) {
        fs::create_directories(options.output_dir, ec);
        if (ec || !fs::is_directory(options.output_dir, ec)) {
            print("kelpo-batch: cannot make the output folder " + printable(options.output_dir) + ": " +
                  error_text(ec ? ec.value() : ENOTDIR) + "\n");
            return kUsageError;
        }
    }
    if (!options.report.empty() && options.report != "-") {
        fs::path folder = options.report.parent_path();
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            print("kelpo-batch: the report's folder " + printable(folder) + " does not exist\n");
            return kUsageError;
        }
    }

    std::vector<fs::path> without_songs;
    std::vector<Song> songs = find_songs(options, without_songs);
    for (const fs::path& path : without_songs) print("kelpo-batch: " + printable(path) + ": no song (*.mdx) in this folder\n");
    if (!options.output_dir.empty()) make_output_folders(options.output_dir, songs);
    if (!options.report.empty()) {
        if (std::string refusal = report_refusal(options, songs); !refusal.empty()) {
            print("kelpo-batch: " + refusal + "\n");
            return kUsageError;
        }
    }
    clear_leftovers(options, songs);
    look_at_outputs(options, songs);

    const bool bar = !options.quiet && shows_progress_bar();
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<char> done(songs.size(), 0);
    const std::vector<std::size_t> order = work_order(songs);
    std::atomic<std::size_t> next{0};
    std::size_t printed = 0;    // under `mutex`: the main thread waits for this song
    std::size_t finished = 0;   // under `mutex`: songs through, for the bar
    const auto work = [&] {
        leave_signals_to_other_threads();
        SongBuffer buffer;
        for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
            const std::size_t i = order[k];
            convert_song(options, songs[i], buffer);
            bool awaited = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                done[i] = 1;
                ++finished;
                awaited = i == printed;
            }
            // Only the song the main thread waits for wakes it: one wake-up
            // per song would cost more than the song.
            if (awaited) arrived.notify_one();
        }
    };
    std::vector<std::thread> workers;
    const std::size_t outputs = 1 + (options.midi ? 1 : 0) + (options.svg ? 1 : 0) + (options.json ? 1 : 0) +
                                (options.wav ? 1 : 0) + (options.stems ? KELPO_CHANNELS : 0);
    unsigned count = worker_count(options.jobs, songs.size(), outputs + 1);
    for (unsigned k = 0; k < count; ++k) workers.emplace_back(work);

    // Each song's failure is printed once every song before it is through,
    // so the messages come in the same order at any number of workers.
    std::size_t failed = 0;
    auto drawn = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    std::unique_lock<std::mutex> lock(mutex);
    while (printed < songs.size()) {
        arrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return done[printed] != 0; });
        std::size_t from = printed;
        while (printed < songs.size() && done[printed] != 0) ++printed;
        const std::size_t ready = printed, through = finished;
        lock.unlock();
        std::string text;
        for (std::size_t i = from; i < ready; ++i) {
            if (songs[i].status != Song::Status::failed) continue;
            ++failed;
            text += failure_line(songs[i]);
        }
        if (bar) {
            // Drawn ten times a second at most, and under each failure line.
            auto now = std::chrono::steady_clock::now();
            if (!text.empty() || now - drawn >= std::chrono::milliseconds(100)) {
                print((text.empty() ? "" : "\r\x1b[K" + text) + progress_bar(through, songs.size(), failed));
                drawn = now;
            }
        } else {
            print(text);
        }
        lock.lock();
    }
    lock.unlock();
    for (std::thread& worker : workers) worker.join();
    if (bar) print("\r\x1b[K");
    return finish(options, songs, !without_songs.empty(), (process.closed_streams & kStdoutClosed) != 0);
}

}  // namespace

int run_batch(int argc, const char* const* argv) {
    return run_program("kelpo-batch: out of memory\n", [&](Process& process) { return run(argc, argv, process); });
}

}  // namespace kelpo::batch
