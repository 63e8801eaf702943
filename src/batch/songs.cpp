// Finding the songs and planning their outputs.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <system_error>
#include "base/path_text.h"
#include "base/paths.h"
#include "batch/batch.h"

namespace kelpo::batch {

namespace {

// ".mdx" in any case.
bool is_song_name(const fs::path& path) {
    const auto& name = path.native();
    if (name.size() < 4) return false;
    const auto* tail = name.data() + name.size() - 4;
    const auto lower = [](auto c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return tail[0] == '.' && lower(tail[1]) == 'm' && lower(tail[2]) == 'd' && lower(tail[3]) == 'x';
}

Song make_song(const fs::path& source, const fs::path& output_folder) {
    Song song;
    song.source = source;
    song.file_name = path_to_utf8(source.filename());
    song.output_base = output_folder / source.stem();
    return song;
}

// What a *.mdx entry that is no song file is: never opened, it is listed
// as skipped for this reason. Null for a regular file (a link to one
// included), which is a song.
const char* not_a_song(const fs::directory_entry& entry) {
    std::error_code ec;
    const fs::file_status status = entry.status(ec);
    switch (status.type()) {
        case fs::file_type::regular: return nullptr;
        case fs::file_type::not_found: return "a dangling link";
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::block:
        case fs::file_type::character: return "a device";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::directory: return "a link to a folder";
        default: break;
    }
    if (ec == std::errc::too_many_symbolic_link_levels) return "a link loop";
    if (ec == std::errc::no_such_file_or_directory) return "a dangling link";
    return "not a regular file";
}

// The entries of one folder, read whole before anything else is opened.
struct FolderEntries {
    std::vector<fs::path> folders;
    std::vector<fs::path> songs;
    std::vector<std::pair<fs::path, const char*>> others;   // *.mdx entries that are no song file
    std::error_code error;
};

FolderEntries read_folder(const fs::path& folder) {
    FolderEntries entries;
    fs::directory_iterator it(folder, entries.error);
    for (; !entries.error && it != fs::directory_iterator(); it.increment(entries.error)) {
        std::error_code ec;
        // A link to a folder is not followed (no loops); a link to a song is.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            entries.folders.push_back(it->path());
        } else if (is_song_name(it->path())) {
            if (const char* what = not_a_song(*it)) {
                entries.others.emplace_back(it->path(), what);
            } else {
                entries.songs.push_back(it->path());
            }
        }
    }
    std::sort(entries.folders.begin(), entries.folders.end());
    std::sort(entries.songs.begin(), entries.songs.end());
    std::sort(entries.others.begin(), entries.others.end());
    return entries;
}

// Every song below `top`, depth first in name order; a folder that cannot
// be read becomes an entry of its own that fails.
void walk(const fs::path& top, const fs::path& output_top, std::vector<Song>& songs) {
    std::vector<std::pair<fs::path, fs::path>> pending{{top, output_top}};
    while (!pending.empty()) {
        auto [folder, output_folder] = pending.back();
        pending.pop_back();
        FolderEntries entries = read_folder(folder);
        if (entries.error) {
            Song failed;
            failed.source = folder;
            failed.problem = "cannot read the folder";
            failed.error_number = entries.error.value();
            songs.push_back(std::move(failed));
            continue;
        }
        for (const fs::path& song : entries.songs) songs.push_back(make_song(song, output_folder));
        for (const auto& [path, what] : entries.others) {
            Song other;
            other.source = path;
            other.not_a_song = what;
            other.status = Song::Status::skipped;
            songs.push_back(std::move(other));
        }
        // Reversed onto the stack, so that they come out in name order.
        for (auto it = entries.folders.rbegin(); it != entries.folders.rend(); ++it) {
            pending.emplace_back(*it, output_folder / it->filename());
        }
    }
}

std::string key_of(const fs::path& base) { return path_key(base); }

}  // namespace

std::vector<Song> find_songs(const BatchOptions& options, std::vector<fs::path>& without_songs) {
    std::vector<Song> songs;
    for (const fs::path& input : options.inputs) {
        std::error_code ec;
        fs::file_status status = fs::status(input, ec);
        if (fs::is_directory(status)) {
            const std::size_t before = songs.size();
            walk(input, options.output_dir.empty() ? input : options.output_dir, songs);
            // A typo in a folder's name must not pass for a folder converted.
            if (songs.size() == before) without_songs.push_back(input);
        } else if (fs::is_fifo(status) || fs::is_block_file(status) || fs::is_character_file(status) ||
                   fs::is_socket(status)) {
            // Never opened: an open would wait for a writer or read a device.
            Song other;
            other.source = input;
            other.problem = std::string("not a song file but ") +
                            (fs::is_fifo(status) ? "a FIFO" : fs::is_socket(status) ? "a socket" : "a device") +
                            "; not read";
            songs.push_back(std::move(other));
        } else if (fs::exists(status)) {
            // A file named is a song whatever its name.
            songs.push_back(make_song(input, options.output_dir.empty() ? input.parent_path() : options.output_dir));
        } else {
            Song missing;
            missing.source = input;
            missing.problem = "no such file or folder";
            if (ec && ec != std::errc::no_such_file_or_directory) missing.error_number = ec.value();
            songs.push_back(std::move(missing));
        }
    }

    // Two songs with the same outputs (song.mdx and song.MDX, or a song
    // named twice): the first one is converted. The same file again is
    // dropped; another file fails, rather than overwrite the first's outputs.
    // The same file reached twice (a folder named twice however it is spelt,
    // or through a link to it), with its outputs in the same folder: once.
    std::map<std::string, std::size_t> first_with;
    std::set<std::tuple<FileId, FileId, std::string>> seen;
    std::map<fs::path, FileId> folder_ids;   // each output folder looked at once
    std::vector<Song> kept;
    for (Song& song : songs) {
        if (!song.problem.empty() || !song.not_a_song.empty()) {
            kept.push_back(std::move(song));
            continue;
        }
        FileId source;
        const fs::path folder_path = song.output_base.has_parent_path() ? song.output_base.parent_path() : fs::path(".");
        auto folder = folder_ids.find(folder_path);
        if (folder == folder_ids.end()) {
            FileId id;
            folder = folder_ids.emplace(folder_path, file_id(path_to_utf8(folder_path), id) ? id : FileId{}).first;
        }
        if (folder->second.inode != 0 && file_id(path_to_utf8(song.source), source) &&
            !seen.emplace(source, folder->second, path_to_utf8(song.output_base.filename())).second) {
            continue;
        }
        auto [at, fresh] = first_with.emplace(key_of(song.output_base), kept.size());
        if (!fresh) {
            const Song& first = kept[at->second];
            if (same_file(path_to_utf8(first.source), path_to_utf8(song.source))) continue;
            song.problem = "its outputs would be those of " + printable(first.source) + ", converted instead";
        }
        kept.push_back(std::move(song));
    }

    const struct {
        OutputType type;
        bool wanted;
        const char* extension;
    } planned[] = {
        {OutputType::bank, true, ".fxb"},
        {OutputType::midi, options.midi, ".mid"},
        {OutputType::svg, options.svg, ".svg"},
        {OutputType::json, options.json, ".json"},
        {OutputType::wav, options.wav, ".wav"},
    };
    for (Song& song : kept) {
        if (!song.problem.empty() || !song.not_a_song.empty()) continue;
        for (const auto& p : planned) {
            if (!p.wanted) continue;
            Output out;
            out.type = p.type;
            out.path = song.output_base;
            out.path += p.extension;
            song.outputs.push_back(std::move(out));
        }
    }
    return kept;
}

}  // namespace kelpo::batch
