// One song: read through one open file, converted by the library, its
// outputs written through temporary files that take their names only once
// all of them are written: a song's outputs appear all or none.
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "api/api.h"
#include "base/output_file.h"
#include "base/path_text.h"
#include "base/paths.h"
#include "batch/batch.h"
#include "batch/wav.h"
#include "programs/read.h"

namespace kelpo::batch {

namespace {

// Reads up to kSongInputLimit bytes of `path` into `buffer`: all of a song
// that the converter and the inspector ever look at. 0 or errno; a file that
// is not a regular one (replaced by a FIFO since it was found, say) is
// refused without waiting for it.
int read_song(const fs::path& path, SongBuffer& buffer) {
    // Left uninitialised: only the bytes read are ever looked at.
    if (!buffer.bytes) buffer.bytes.reset(new unsigned char[kSongInputLimit]);
    buffer.size = 0;
    int error = 0;
    FileType type = FileType::regular;
    std::FILE* file = open_regular_file(path_to_utf8(path), type, error);
    if (file == nullptr) return error != 0 ? error : EINVAL;
    // Read straight into the buffer: one read for a song, one for its end.
    std::setvbuf(file, nullptr, _IONBF, 0);
    bool failed = false;
    buffer.size = read_at_most(file, buffer.bytes.get(), kSongInputLimit, failed);
    error = failed ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    return error;
}

bool fail(Song& song, std::string error, int error_number = 0) {
    song.status = Song::Status::failed;
    song.error = std::move(error);
    song.error_number = error_number;
    return false;
}

const char* type_words(LinkType link, FileType type) {
    if (link == LinkType::link) return "a symbolic link";
    switch (type) {
        case FileType::folder: return "a folder";
        case FileType::fifo: return "a FIFO";
        case FileType::device: return "a device";
        case FileType::socket: return "a socket";
        default: return "not a regular file";
    }
}

// Where an output stands before the song is read. Whatever is at an
// output's name is kept unless --force; none may be the song itself. With
// --force a regular file is replaced, and so is a symbolic link, itself:
// the new file takes the link's place, and nothing is written through it
// to where it points. Anything else there (a folder, a FIFO, a device) is
// not the run's to replace: the song fails. Outputs from `from` on; the
// reason the song fails, or nothing.
std::string check_outputs(const BatchOptions& options, Song& song, std::size_t from) {
    for (std::size_t k = from; k < song.outputs.size(); ++k) {
        Output& out = song.outputs[k];
        const std::string name = path_to_utf8(out.path);
        const LinkType link = link_type(name);
        if (link == LinkType::missing) continue;
        out.present = true;
        const FileType type = link == LinkType::link ? FileType::regular : file_type(name);
        if (link == LinkType::none && same_file(name, path_to_utf8(song.source))) {
            return printable(out.path) + " is the song itself";
        }
        if (!options.force) {
            out.existed = true;
        } else if (type != FileType::regular) {
            return printable(out.path) + " is " + type_words(link, type) + ", not replaced";
        }
    }
    return {};
}

}  // namespace

void look_at_outputs(const BatchOptions& options, std::vector<Song>& songs) {
    for (Song& song : songs) {
        if (song.status == Song::Status::skipped || !song.problem.empty()) continue;
        song.problem = check_outputs(options, song, 0);
    }
}

namespace {

OutputRules batch_output_rules() {
    OutputRules rules;
    rules.write.program = "kelpo-batch";
    rules.write.links = Links::replace;
    return rules;
}

struct Pending {
    Output* output;
    OutputFile file;
    SetAside aside;      // an earlier file it replaces, kept until every output is in place
};

void abandon_all(std::vector<Pending>& pending) {
    for (Pending& p : pending) output_abandon(p.file);
}

// Every output in place, or none: an earlier file (--force) is first given a
// second name, so that it can be put back; then each output is renamed.
// When one rename fails, those already renamed are taken back.
bool commit_all(const BatchOptions& options, Song& song, std::vector<Pending>& pending) {
    const Replace replace = options.force ? Replace::yes : Replace::no;
    for (Pending& p : pending) {
        if (!p.output->present || !options.force) continue;
        if (!set_aside(path_to_utf8(p.output->path), p.aside, "kelpo-batch")) {
            int error = p.aside.error;
            for (Pending& q : pending) drop_aside(q.aside);
            abandon_all(pending);
            return fail(song, "cannot write " + printable(p.output->path), error);
        }
    }
    std::size_t done = 0;
    for (; done < pending.size(); ++done) {
        if (!output_commit(pending[done].file, replace)) break;
    }
    if (done == pending.size()) {
        for (Pending& p : pending) {
            drop_aside(p.aside);
            p.output->written = true;
        }
        return true;
    }
    Pending& failed = pending[done];
    const int error = failed.file.error;
    const bool appeared = error == EEXIST && !options.force;
    for (std::size_t k = done + 1; k < pending.size(); ++k) output_abandon(pending[k].file);
    for (std::size_t k = 0; k < done; ++k) {
        if (!put_back(pending[k].aside)) remove_file(path_to_utf8(pending[k].output->path));
    }
    for (Pending& p : pending) drop_aside(p.aside);
    if (appeared) {
        // Another program made it meanwhile: kept, and so nothing of this
        // song is put in place.
        failed.output->existed = true;
        return fail(song, printable(failed.output->path) + " appeared while the song was converted; kept");
    }
    return fail(song, "cannot write " + printable(failed.output->path), error);
}

// The WAV and the stems, played once into their open files.
bool render_all(const BatchOptions& options, Song& song, const SongBuffer& buffer, std::vector<Pending>& pending) {
    std::vector<WavTarget> targets;
    std::vector<Pending*> of;
    for (Pending& p : pending) {
        if (p.output->type != OutputType::wav && p.output->type != OutputType::stem) continue;
        targets.push_back(WavTarget{p.file.stream, p.file.place == OutputPlace::file,
                                    p.output->type == OutputType::stem ? p.output->channel : -1, 0, 0});
        of.push_back(&p);
    }
    if (targets.empty()) return true;
    const kelpo_status status =
        write_wavs(buffer.bytes.get(), buffer.size, song.file_name.c_str(), options.render, options.lufs, targets);
    if (status != KELPO_OK) {
        return fail(song, status == KELPO_OUT_OF_MEMORY ? "out of memory" : "cannot be rendered");
    }
    for (std::size_t k = 0; k < targets.size(); ++k) {
        of[k]->output->bytes = targets[k].bytes;
        if (targets[k].error != 0) of[k]->file.error = targets[k].error;
    }
    return true;
}

}  // namespace

void convert_song(const BatchOptions& options, Song& song, SongBuffer& buffer) {
    if (song.status == Song::Status::skipped) return;   // not a song file (a FIFO, a device...)
    if (!song.problem.empty()) {
        fail(song, song.problem, song.error_number);
        return;
    }
    // Stems are for the channels that have notes, which only the song
    // tells: it is read first, and is up to date when those exist too.
    bool counted = false;
    const std::size_t planned = song.outputs.size();   // looked at before the run
    if (options.stems) {
        if (int error = read_song(song.source, buffer); error != 0) {
            fail(song, "cannot be read", error);
            return;
        }
        counted = kelpo_count_warning_details(buffer.bytes.get(), buffer.size, 0, &song.details) == KELPO_OK;
        for (int j = 0; counted && j < KELPO_CHANNELS; ++j) {
            if (song.details.channel_notes[j] == 0) continue;
            Output stem;
            stem.type = OutputType::stem;
            stem.channel = j;
            stem.path = song.output_base;
            stem.path += "-" + std::string(1, static_cast<char>('A' + j)) + ".wav";
            song.outputs.push_back(std::move(stem));
        }
    }
    if (std::string problem = check_outputs(options, song, planned); !problem.empty()) {
        fail(song, std::move(problem));
        return;
    }
    bool all_exist = true;
    for (const Output& out : song.outputs) all_exist = all_exist && out.existed;
    if (all_exist) {
        song.status = Song::Status::skipped;
        return;
    }
    if (!options.stems) {
        if (int error = read_song(song.source, buffer); error != 0) {
            fail(song, "cannot be read", error);
            return;
        }
    }

    // The outputs this run writes, each opened on a temporary file; the MIDI
    // data goes into its own as the track pass makes it.
    const OutputRules rules = batch_output_rules();
    std::vector<Pending> pending;
    pending.reserve(song.outputs.size());
    Pending* midi = nullptr;
    for (Output& out : song.outputs) {
        if (out.existed) continue;
        pending.push_back(Pending{&out, OutputFile{}, SetAside{}});
        if (!output_open(pending.back().file, path_to_utf8(out.path), rules)) {
            int error = pending.back().file.error;
            pending.pop_back();
            abandon_all(pending);
            fail(song, "cannot write " + printable(out.path), error);
            return;
        }
        if (out.type == OutputType::midi) midi = &pending.back();
    }

    kelpo_conversion converted;
    kelpo_inspection inspected{};
    bool midi_failed = false;
    kelpo_status status = convert_streaming_call(buffer.bytes.get(), buffer.size, song.file_name.c_str(),
                                                 options.midi && midi != nullptr ? KELPO_MIDI : 0u,
                                                 midi != nullptr ? midi->file.stream : nullptr, midi_failed,
                                                 &converted);
    if (status == KELPO_OK) {
        if (!counted) status = kelpo_count_warning_details(buffer.bytes.get(), buffer.size, 0, &song.details);
        song.warnings = song.details.counts;
    }
    if (status == KELPO_OK && (options.svg || options.json)) {
        status = kelpo_inspect(buffer.bytes.get(), buffer.size, song.file_name.c_str(), 0, &inspected);
    }
    bool ok = false;
    switch (status) {
        case KELPO_OK: ok = true; break;
        case KELPO_NO_HEADER: fail(song, "no MDX header (KELPO:no header!!)"); break;
        case KELPO_OUT_OF_MEMORY: fail(song, "out of memory"); break;
        case KELPO_BAD_ARGUMENT: fail(song, "too large a name"); break;
    }
    song.warned = ok && song.warnings.voices_overwritten + song.warnings.channels_cut +
                                song.warnings.notes_left_sounding + song.details.silent_notes >
                            0;
    if (ok) ok = render_all(options, song, buffer, pending);
    for (Pending& p : pending) {
        if (!ok) break;
        const void* bytes = nullptr;
        std::size_t size = 0;
        switch (p.output->type) {
            case OutputType::bank: bytes = converted.bank, size = converted.bank_size; break;
            case OutputType::midi: size = converted.midi_size; break;
            case OutputType::svg: bytes = inspected.svg, size = inspected.svg_size; break;
            case OutputType::json: bytes = inspected.json, size = inspected.json_size; break;
            case OutputType::wav:
            case OutputType::stem: size = static_cast<std::size_t>(p.output->bytes); break;
        }
        p.output->bytes = size;
        if (p.output->type == OutputType::midi && midi_failed) p.file.error = EIO;
        if ((bytes != nullptr && !output_write(p.file, bytes, size)) || !output_finish(p.file)) {
            ok = fail(song, "cannot write " + printable(p.output->path), p.file.error);
        }
    }
    if (!ok) {
        abandon_all(pending);
    } else if (commit_all(options, song, pending)) {
        song.status = Song::Status::converted;
    }
    kelpo_conversion_free(&converted);
    kelpo_inspection_free(&inspected);
}

}  // namespace kelpo::batch
