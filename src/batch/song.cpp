// One song: read through one open file, converted by the library, its
// outputs written one at a time through temporary files that replace
// nothing until all of them are written.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/safe_file.h"
#include "batch/batch.h"
#include "programs/read.h"

namespace kelpo::batch {

namespace {

// Reads up to kSongInputLimit bytes of `path` into `buffer`; 0 or errno.
int read_song(const fs::path& path, SongBuffer& buffer) {
    // Left uninitialised: only the bytes read are ever looked at.
    if (!buffer.bytes) buffer.bytes.reset(new unsigned char[kSongInputLimit]);
    buffer.size = 0;
    std::FILE* file = open_path(path, "rb");
    if (file == nullptr) return errno != 0 ? errno : EIO;
    // Read straight into the buffer: one read for a song, one for its end.
    std::setvbuf(file, nullptr, _IONBF, 0);
    bool failed = false;
    buffer.size = read_at_most(file, buffer.bytes.get(), kSongInputLimit, failed);
    int error = failed ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    return error;
}

bool fail(Song& song, std::string error, int error_number = 0) {
    song.status = Song::Status::failed;
    song.error = std::move(error);
    song.error_number = error_number;
    return false;
}

// Where an output stands before the song is read: existing outputs are
// kept unless --force, and none may be the song itself.
bool check_outputs(const BatchOptions& options, Song& song) {
    for (Output& out : song.outputs) {
        std::error_code ec;
        fs::file_status status = fs::symlink_status(out.path, ec);
        if (!fs::exists(status)) continue;
        out.present = true;
        if (same_file(out.path, song.source)) return fail(song, printable(out.path) + " is the song itself");
        if (!options.force) out.existed = true;
    }
    return true;
}

struct Written {
    Output* output;
    SafeFile file;        // a temporary file to rename; unused for a device
};

// Writes `size` bytes for `out`: into a temporary file (kept in `pending`
// for the rename) for a regular file, or straight to a device or pipe.
bool write_output(Output& out, const void* bytes, std::size_t size, std::vector<Written>& pending, Song& song) {
    const auto failed = [&](int error) {
        return fail(song, "cannot write " + printable(out.path), error != 0 ? error : EIO);
    };
    out.bytes = size;
    if (out.present && output_kind(out.path) == OutputKind::direct) {
        std::FILE* file = open_path(out.path, "wb");
        if (file == nullptr) return failed(errno);
        bool ok = std::fwrite(bytes, 1, size, file) == size;
        int error = errno;
        ok = std::fclose(file) == 0 && ok;
        if (!ok) return failed(error);
        out.written = true;
        return true;
    }
    pending.push_back(Written{&out, SafeFile{}});
    SafeFile& file = pending.back().file;
    if (!safe_file_open(file, out.path)) return failed(file.error);
    if (size > 0 && std::fwrite(bytes, 1, size, file.file) != size) {
        int error = errno;
        safe_file_discard(file);
        return failed(error);
    }
    if (!safe_file_close(file)) return failed(file.error);
    return true;
}

void write_outputs(const BatchOptions& options, Song& song, const kelpo_conversion& converted,
                   const kelpo_inspection& inspected) {
    std::vector<Written> pending;
    pending.reserve(song.outputs.size());
    bool ok = true;
    for (Output& out : song.outputs) {
        if (out.existed) continue;
        const void* bytes = nullptr;
        std::size_t size = 0;
        switch (out.type) {
            case OutputType::bank: bytes = converted.bank, size = converted.bank_size; break;
            case OutputType::midi: bytes = converted.midi, size = converted.midi_size; break;
            case OutputType::svg: bytes = inspected.svg, size = inspected.svg_size; break;
            case OutputType::json: bytes = inspected.json, size = inspected.json_size; break;
        }
        if (!write_output(out, bytes, size, pending, song)) {
            ok = false;
            break;
        }
    }
    // Every output written in full, or none of them put in place.
    for (Written& w : pending) {
        if (!ok) {
            safe_file_discard(w.file);
            continue;
        }
        if (safe_file_commit(w.file, options.force ? Replace::yes : Replace::no)) {
            w.output->written = true;
        } else if (w.file.error == EEXIST) {
            w.output->existed = true;   // it appeared meanwhile: kept
        } else {
            ok = fail(song, "cannot write " + printable(w.output->path), w.file.error);
        }
    }
    if (ok) song.status = Song::Status::converted;
}

}  // namespace

void convert_song(const BatchOptions& options, Song& song, SongBuffer& buffer) {
    if (!song.problem.empty()) {
        fail(song, song.problem, song.error_number);
        return;
    }
    if (!check_outputs(options, song)) return;
    bool all_exist = true;
    for (const Output& out : song.outputs) all_exist = all_exist && out.existed;
    if (all_exist) {
        song.status = Song::Status::skipped;
        return;
    }
    if (int error = read_song(song.source, buffer); error != 0) {
        fail(song, "cannot be read", error);
        return;
    }

    kelpo_conversion converted;
    kelpo_inspection inspected{};
    kelpo_status status = kelpo_convert(buffer.bytes.get(), buffer.size, song.file_name.c_str(),
                                        options.midi ? KELPO_MIDI : 0u, &converted);
    if (status == KELPO_OK) {
        status = kelpo_count_warning_details(buffer.bytes.get(), buffer.size, 0, &song.details);
        song.warnings = song.details.counts;
    }
    if (status == KELPO_OK && (options.svg || options.json)) {
        status = kelpo_inspect(buffer.bytes.get(), buffer.size, song.file_name.c_str(), 0, &inspected);
    }
    switch (status) {
        case KELPO_OK:
            song.warned = song.warnings.voices_overwritten + song.warnings.channels_cut +
                              song.warnings.notes_left_sounding + song.details.silent_notes >
                          0;
            write_outputs(options, song, converted, inspected);
            break;
        case KELPO_NO_HEADER: fail(song, "no MDX header (KELPO:no header!!)"); break;
        case KELPO_OUT_OF_MEMORY: fail(song, "out of memory"); break;
        case KELPO_BAD_ARGUMENT: fail(song, "too large a name"); break;
    }
    kelpo_conversion_free(&converted);
    kelpo_inspection_free(&inspected);
}

}  // namespace kelpo::batch
