/*
 * Sends a program's bytes to a temporary file that is named later, to a device opened in place, or
 * to standard output. The order is output_open, which picks the place and sets the stream, then
 * output_write, output_finish and output_commit; output_abandon is the way out when opening or
 * writing fails. The steps share one OutputFile, whose error field keeps the first failure and
 * makes later writes and the finish fail too. write_output_file runs the whole sequence for bytes
 * in memory.
 */
#include "base/output_file.h"

#include <cerrno>

#include "base/io.h"
#include "base/paths.h"

namespace kelpo {

namespace {

bool failed(OutputFile& out, int error) {
    // The first error is kept, since later ones are often its consequences. An errno of 0 becomes
    // EIO, because 0 in this field reads as success.
    if (out.error == 0) out.error = error != 0 ? error : EIO;
    return false;
}

}  // namespace

bool output_open(OutputFile& out, const std::string& name, const OutputRules& rules) {
    out = OutputFile{};
    out.name = name;
    if ((rules.dash_is_stdout && name == "-") || (rules.stdout_by_name && is_standard_output(name))) {
        out.place = OutputPlace::standard_output;
        out.stream = stdout;
        return true;
    }
    // A symbolic link that is itself replaced is no device, whatever it
    // names; nothing at the name (one look) is a new file.
    const LinkType link = rules.write.links == Links::replace ? link_type(name) : LinkType::none;
    // Without Links::replace, link is none and output_kind alone decides, following a link to its
    // target. With it, a link to a device still goes through a temporary file.
    if (link == LinkType::none && output_kind(name) == OutputKind::direct) {
        out.place = OutputPlace::in_place;
        errno = 0;
        out.stream = open_file(name.c_str(), "wb");
        if (out.stream == nullptr) return failed(out, errno);
        // Unbuffered, so a device's error shows in the output_write that caused it, not at the
        // close.
        std::setvbuf(out.stream, nullptr, _IONBF, 0);
        return true;
    }
    out.place = OutputPlace::file;
    if (!safe_file_open(out.safe, name, rules.write)) return failed(out, out.safe.error);
    out.stream = out.safe.file;
    return true;
}

bool output_write(OutputFile& out, const void* bytes, std::size_t size) {
    if (out.stream == nullptr) return failed(out, EINVAL);
    if (out.error != 0) return false;
    // A size of 0 never reaches fwrite, so an empty output needs no valid pointer.
    if (size > 0 && std::fwrite(bytes, 1, size, out.stream) != size) return failed(out, errno);
    return true;
}

bool output_finish(OutputFile& out) {
    std::FILE* stream = out.stream;
    // Cleared first, so a later output_write gets EINVAL and output_abandon cannot close an
    // in-place stream a second time.
    out.stream = nullptr;
    switch (out.place) {
        case OutputPlace::file:
            if (out.error != 0) {
                safe_file_discard(out.safe);
                return false;
            }
            if (!safe_file_close(out.safe)) return failed(out, out.safe.error);
            return true;
        case OutputPlace::in_place: {
            if (stream == nullptr) return failed(out, EINVAL);
            bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
            // Saved before fclose can overwrite errno; the close's own errno counts only when the
            // flush succeeded.
            int error = errno;
            bool closed = std::fclose(stream) == 0;
            if (written && !closed) error = errno;
            if (!written || !closed) return failed(out, error);
            return out.error == 0;
        }
        case OutputPlace::standard_output:
            if (stream == nullptr) return failed(out, EINVAL);
            // Flushed but left open, since the stream belongs to the process.
            if (std::fflush(stream) != 0 || std::ferror(stream) != 0) return failed(out, errno);
            return out.error == 0;
    }
    return false;
}

bool output_commit(OutputFile& out, Replace replace) {
    if (out.place != OutputPlace::file) return out.error == 0;
    if (!safe_file_commit(out.safe, replace)) return failed(out, out.safe.error);
    return true;
}

void output_abandon(OutputFile& out) {
    if (out.place == OutputPlace::file) {
        safe_file_discard(out.safe);
    } else if (out.place == OutputPlace::in_place && out.stream != nullptr) {
        std::fclose(out.stream);
    }
    out.stream = nullptr;
}

bool write_output_file(const std::string& name, const void* bytes, std::size_t size, Replace replace, int& error,
                       const OutputRules& rules) {
    OutputFile out;
    bool ok = output_open(out, name, rules) && output_write(out, bytes, size);
    if (!ok) {
        output_abandon(out);
    } else {
        ok = output_finish(out) && output_commit(out, replace);
    }
    error = ok ? 0 : (out.error != 0 ? out.error : EIO);
    return ok;
}

bool output_is_input(const std::string& name, const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (same_file(name, input)) return true;
    }
    return false;
}

}  // namespace kelpo
