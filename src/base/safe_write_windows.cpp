// The safe write on Windows: a hidden file beside the target, moved onto it
// by MoveFileExW. A file another process holds open cannot be removed
// there, which is how a later run tells a leftover from a file being written.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "base/paths.h"
#include "base/safe_write.h"
#include "base/safe_write_common.h"
#include "base/wide.h"

namespace kelpo {

using namespace safe_write_detail;

void safe_write_detail::unlink_in_handler(const char* name) { _wunlink(widen(name).c_str()); }

namespace {

// The stream is closed before the unlink because Windows does not remove a file this process still
// has open. The slot is released only after the unlink, so the handler knows the name for as long
// as the file may exist. With `file` null and `temp` empty there is nothing to close or remove,
// which makes a discard after a commit harmless.
void remove_temp(SafeFile& out) {
    if (out.file != nullptr) std::fclose(out.file);
    out.file = nullptr;
    if (!out.temp.empty()) _wunlink(widen(out.temp).c_str());
    release_slot(out);
    out.temp.clear();
    out.fd = -1;
}

// Keeps the first error and turns a 0 into EIO, so a failed call always leaves `error` non-zero.
// Callers pass errno by value, so the cleanup here cannot change what is reported.
bool fail(SafeFile& out, int error) {
    if (out.error == 0) out.error = error != 0 ? error : EIO;
    remove_temp(out);
    return false;
}

}  // namespace

bool safe_file_open(SafeFile& out, const std::string& target, const SafeWriteRules& rules) {
    out = SafeFile{};
    out.rules = rules;
    // The target's read-only attribute makes the move fail as an open
    // would; there is no mode to keep.
    out.target = target;
    const std::string folder = folder_of(target);
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        out.temp = join_path(folder, temp_name(rules.program, attempt));
        out.slot = claim_slot(out.temp);
        if (out.slot == kStopping) {
            // kStopping is no table entry, so it must not stay in `slot`. Nothing was created
            // under this name either, so `temp` is cleared before fail() could unlink it.
            out.slot = kNoSlot;
            out.temp.clear();
            return fail(out, EINTR);
        }
        // _O_EXCL makes a taken name fail with EEXIST instead of opening another writer's file.
        // _O_NOINHERIT keeps child processes from holding the handle, which would block the later
        // move or removal.
        int fd = _wopen(widen(out.temp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            slot_created(out.slot);
            out.file = _fdopen(fd, "wb");
            if (out.file == nullptr) {
                // A failed _fdopen leaves `fd` with the caller, and remove_temp closes only the
                // stream, so it is closed here, before the unlink. errno is saved first because
                // _close may change it.
                int error = errno;
                _close(fd);
                return fail(out, error);
            }
            std::setvbuf(out.file, nullptr, _IONBF, 0);
            out.fd = fd;
            return true;
        }
        int error = errno;
        // The name belongs to someone else's file or to none, so it is forgotten before a retry or
        // fail(), which would otherwise unlink it.
        release_slot(out);
        out.temp.clear();
        if (error != EEXIST) return fail(out, error);
    }
    return fail(out, EEXIST);
}

// Really closes the file, where the POSIX half keeps its descriptor for the commit: the move here
// works by name and needs the handle gone. `file` is nulled even when fclose fails, since the
// stream is gone either way and fail() would close it a second time.
bool safe_file_close(SafeFile& out) {
    if (out.file == nullptr) return fail(out, EINVAL);
    bool written = std::fflush(out.file) == 0 && std::ferror(out.file) == 0;
    int error = errno;
    bool closed = std::fclose(out.file) == 0;
    // The error of fclose counts only when the flush succeeded; otherwise the earlier one is
    // reported.
    if (written && !closed) error = errno;
    out.file = nullptr;
    if (!written || !closed) return fail(out, error);
    return true;
}

bool safe_file_commit(SafeFile& out, Replace replace) {
    if (out.temp.empty() || out.file != nullptr) return fail(out, EINVAL);
    // Without the flag MoveFileExW refuses an existing target in the same step as the move, so
    // Replace::no needs no separate check beforehand.
    DWORD flags = replace == Replace::yes ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(widen(out.temp).c_str(), widen(out.target).c_str(), flags) == 0) {
        DWORD error = GetLastError();
        return fail(out, error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
                         : error == ERROR_ACCESS_DENIED                              ? EACCES
                                                                                     : EIO);
    }
    // The temporary name is gone after the move; clearing it keeps a later discard from unlinking
    // anything.
    release_slot(out);
    out.temp.clear();
    out.fd = -1;
    return true;
}

void safe_file_discard(SafeFile& out) { remove_temp(out); }

// Only a taken name leads to another attempt. `error` has meaning only after false: a success on a
// second attempt still carries the EEXIST of the first.
bool set_aside(const std::string& name, SetAside& kept, const char* program) {
    kept = SetAside{};
    kept.name = name;
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        kept.aside = join_path(folder_of(name), temp_name(program, attempt));
        if (CreateHardLinkW(widen(kept.aside).c_str(), widen(name).c_str(), nullptr) != 0) return true;
        DWORD error = GetLastError();
        kept.aside.clear();
        kept.error = error == ERROR_ALREADY_EXISTS ? EEXIST : error == ERROR_ACCESS_DENIED ? EACCES : EIO;
        if (kept.error != EEXIST) break;
    }
    return false;
}

bool put_back(SetAside& kept) {
    if (kept.aside.empty()) return false;
    // On failure `aside` is kept, so the caller can try again or drop it.
    if (MoveFileExW(widen(kept.aside).c_str(), widen(kept.name).c_str(), MOVEFILE_REPLACE_EXISTING) == 0) return false;
    kept.aside.clear();
    return true;
}

void drop_aside(SetAside& kept) {
    if (!kept.aside.empty()) _wunlink(widen(kept.aside).c_str());
    kept.aside.clear();
}

int remove_leftover_temporary_files(const std::string& folder, const char* program) {
    // The wildcard is only a coarse filter, as `*` matches any length; is_temp_name then decides.
    std::string pattern = join_path(folder, std::string(".") + program + "-*.tmp");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(widen(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int removed = 0;
    do {
        std::string name = narrow(found.cFileName);
        // In a do-while, `continue` goes on to the condition, so FindNextFileW still advances the
        // search.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        if (!is_temp_name(name, program)) continue;
        // A file its writer still holds open is not removed.
        if (DeleteFileW(widen(join_path(folder, name)).c_str()) != 0) ++removed;
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return removed;
}

// Left to the usual write here: the same bytes are written again.
int safe_file_holding(const std::string&, const void*, std::size_t, const SafeWriteRules&) { return -1; }

bool safe_file_touch(int) { return false; }

void safe_file_let_go(int) {}

}  // namespace kelpo
