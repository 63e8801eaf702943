// The safe write on POSIX systems. On Linux the temporary file is made
// with O_TMPFILE (no name until linkat gives it the target's); elsewhere,
// and on file systems without it, a hidden name in the target's folder,
// locked with flock while it is written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/paths.h"
#include "base/safe_write.h"
#include "base/safe_write_common.h"

namespace kelpo {

using namespace safe_write_detail;

void safe_write_detail::unlink_in_handler(const char* name) { unlink(name); }

namespace {

// Closes the temporary file's descriptor, through the stream that owns it
// when there is one.
void release_fd(SafeFile& out) {
    if (out.file != nullptr) {
        std::fclose(out.file);
    } else if (out.held != nullptr) {
        std::fclose(out.held);
    } else if (out.fd >= 0) {
        close(out.fd);
    }
    out.file = out.held = nullptr;
    out.fd = -1;
}

void remove_temp(SafeFile& out) {
    if (!out.temp.empty()) unlink(out.temp.c_str());
    release_slot(out);
    out.temp.clear();
    release_fd(out);
    out.unnamed = false;
}

bool fail(SafeFile& out, int error) {
    if (out.error == 0) out.error = error != 0 ? error : EIO;
    remove_temp(out);
    return false;
}

// The mode of an existing regular file at `name` (-1: none there). False,
// with errno, for a file this process may not write: it is not replaced
// either, though the rename would need only the folder's permission.
bool target_mode(const std::string& name, int& mode) {
    struct stat info;
    mode = stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int>(info.st_mode & 07777) : -1;
    return mode < 0 || access(name.c_str(), W_OK) == 0;
}

// Failures of an unnamed file that a named one would meet as well.
bool fails_named_too(int error) {
#if defined(EDQUOT)
    if (error == EDQUOT) return true;
#endif
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == ENOENT ||
           error == ENOTDIR || error == EMFILE || error == ENFILE;
}

// A hidden name beside the target, created anew and locked. 0 or errno.
int create_named(SafeFile& out, const std::string& folder) {
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        out.temp = join_path(folder, temp_name(out.rules.program, attempt));
        // Known to the signal handler before it exists: a signal between
        // the open and a later claim would leave it behind.
        out.slot = claim_slot(out.temp);
        if (out.slot == kStopping) {
            out.slot = kNoSlot;
            out.temp.clear();
            return EINTR;
        }
        out.fd = open(out.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd >= 0) {
            slot_created(out.slot);
            // Held until the file is renamed or removed: a later run that
            // finds the name leaves it alone while this one lives.
            flock(out.fd, LOCK_EX | LOCK_NB);
            return 0;
        }
        int error = errno;
        release_slot(out);
        out.temp.clear();
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// The stream the caller writes through, on `fd`: one descriptor a file.
// After the close it stays open (held) until the commit, which still needs
// the descriptor.
bool open_stream(SafeFile& out, int mode) {
    // An existing file keeps its mode (the owner's write permission
    // included, which the temporary file has to have).
    if (mode >= 0 && fchmod(out.fd, static_cast<mode_t>(mode)) != 0) return false;
    out.file = fdopen(out.fd, "wb");
    if (out.file == nullptr) return false;
    // The writers hand over whole files or large blocks.
    std::setvbuf(out.file, nullptr, _IONBF, 0);
    return true;
}

// The unnamed file's bytes into a named one, where no link can name it (a
// system without /proc): the same bytes by another way. 0 or errno.
int copy_to_named(SafeFile& out) {
    int from = out.fd;
    std::FILE* from_stream = out.held;
    out.fd = -1;
    out.held = nullptr;
    int error = create_named(out, folder_of(out.target));
    char block[65536];
    for (off_t at = 0; error == 0;) {
        ssize_t got = pread(from, block, sizeof block, at);
        if (got < 0) error = errno;
        if (got <= 0) break;
        for (ssize_t put = 0; error == 0 && put < got;) {
            ssize_t n = write(out.fd, block + put, static_cast<std::size_t>(got - put));
            if (n < 0) error = errno;
            put += n > 0 ? n : 0;
        }
        at += got;
    }
    struct stat info;
    if (error == 0 && fstat(from, &info) == 0) fchmod(out.fd, info.st_mode & 07777);
    if (from_stream != nullptr) {
        std::fclose(from_stream);
    } else {
        close(from);
    }
    out.unnamed = false;
    return error;
}

// Gives the unnamed file the name `name`; 0 or errno (EEXIST: taken).
// The descriptor itself first (Linux 6.10 on lets the process that opened
// the file do that; before, only a privileged one may), then its name under
// /proc, which takes a walk through /proc on every call.
int link_unnamed(SafeFile& out, const std::string& name) {
#if defined(AT_EMPTY_PATH)
    if (linkat(out.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
#endif
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", out.fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

bool commit_named(SafeFile& out, Replace replace) {
    if (replace == Replace::yes) {
        if (std::rename(out.temp.c_str(), out.target.c_str()) != 0) return fail(out, errno);
    } else {
        // Linux renames without replacing in one step; elsewhere, or on a
        // file system that cannot, a hard link does the same.
        int done = -1;
#if defined(RENAME_NOREPLACE)
        if (out.rules.rename_no_replace) {
            done = renameat2(AT_FDCWD, out.temp.c_str(), AT_FDCWD, out.target.c_str(), RENAME_NOREPLACE);
            if (done != 0 && errno != EINVAL && errno != ENOSYS) return fail(out, errno);
        }
#endif
        if (done != 0) {
            if (link(out.temp.c_str(), out.target.c_str()) != 0) return fail(out, errno);
            unlink(out.temp.c_str());
        }
    }
    release_slot(out);
    out.temp.clear();
    release_fd(out);
    return true;
}

}  // namespace

bool safe_file_open(SafeFile& out, const std::string& target, const SafeWriteRules& rules) {
    out = SafeFile{};
    out.rules = rules;
    // One look at the name tells the common cases apart: nothing there, or
    // a regular file (its mode kept); only a link is followed further.
    struct stat info;
    bool absent = lstat(target.c_str(), &info) != 0;
    int mode = -1;
    out.target = target;
    if (!absent && S_ISLNK(info.st_mode) && rules.links == Links::follow) {
        out.target = link_destination(target, absent);
        if (!target_mode(out.target, mode)) return fail(out, errno);
    } else if (!absent && S_ISREG(info.st_mode)) {
        mode = static_cast<int>(info.st_mode & 07777);
        if (access(target.c_str(), W_OK) != 0) return fail(out, errno);
    }
    const std::string folder = folder_of(out.target);
#if defined(O_TMPFILE)
    // A new file is made without a name, and named once (one change to the
    // folder). One that replaces a file gets a hidden name: renamed over the
    // earlier file, that is one change as well.
    if (rules.unnamed && absent) {
        out.fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (out.fd >= 0) {
            out.unnamed = true;
            if (open_stream(out, mode)) return true;
            return fail(out, errno);
        }
        if (fails_named_too(errno)) return fail(out, errno);
        // A file system without unnamed files: a named one instead.
    }
#endif
    if (int error = create_named(out, folder); error != 0) return fail(out, error);
    if (open_stream(out, mode)) return true;
    return fail(out, errno);
}

bool safe_file_close(SafeFile& out) {
    if (out.file == nullptr) return fail(out, EINVAL);
    bool written = std::fflush(out.file) == 0 && std::ferror(out.file) == 0;
    int error = errno;
    out.held = out.file;
    out.file = nullptr;
    if (!written) return fail(out, error);
    return true;
}

bool safe_file_commit(SafeFile& out, Replace replace) {
    if (out.fd < 0 || out.file != nullptr) return fail(out, EINVAL);
    if (!out.unnamed) return commit_named(out, replace);
    // One link gives a new file its name: the folder changes once.
    int error = link_unnamed(out, out.target);
    if (error == 0) {
        release_fd(out);
        out.unnamed = false;
        return true;
    }
    if (error == EEXIST && replace == Replace::no) return fail(out, EEXIST);
    if (error == EEXIST) {
        // A file to replace: linked in under a hidden name, renamed over it.
        flock(out.fd, LOCK_EX | LOCK_NB);
        for (unsigned attempt = 0; attempt < 16; ++attempt) {
            out.temp = join_path(folder_of(out.target), temp_name(out.rules.program, attempt));
            out.slot = claim_slot(out.temp);
            if (out.slot == kStopping) {
                out.slot = kNoSlot;
                out.temp.clear();
                return fail(out, EINTR);
            }
            error = link_unnamed(out, out.temp);
            if (error == 0) {
                slot_created(out.slot);
                break;
            }
            release_slot(out);
            out.temp.clear();
            if (error != EEXIST) break;
        }
        if (error != 0) return fail(out, error);
        out.unnamed = false;
        return commit_named(out, replace);
    }
    if (error == ENOENT || error == EPERM || error == EXDEV || error == EINVAL || error == EOPNOTSUPP) {
        // No way to name the unnamed file here: its bytes go to a named one.
        if (int copied = copy_to_named(out); copied != 0) return fail(out, copied);
        return commit_named(out, replace);
    }
    return fail(out, error);
}

void safe_file_discard(SafeFile& out) { remove_temp(out); }

int safe_file_holding(const std::string& target, const void* bytes, std::size_t size, const SafeWriteRules& rules) {
    // Never blocks (a FIFO at the name), never takes a terminal.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (rules.links == Links::replace) flags |= O_NOFOLLOW;
    int fd = open(target.c_str(), flags);
    if (fd < 0) return -1;
    struct stat info;
    bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) == size &&
                access(target.c_str(), W_OK) == 0;
    // Read to its end: a file that grew since it was looked at is no match.
    char block[16384];
    const auto* expected = static_cast<const unsigned char*>(bytes);
    std::size_t at = 0;
    while (same) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            same = got == 0 && at == size;
            break;
        }
        const std::size_t n = static_cast<std::size_t>(got);
        same = at + n <= size && std::memcmp(block, expected + at, n) == 0;
        at += n;
    }
    if (!same) {
        close(fd);
        return -1;
    }
    return fd;
}

bool safe_file_touch(int fd) {
    bool touched = futimens(fd, nullptr) == 0;
    close(fd);
    return touched;
}

void safe_file_let_go(int fd) {
    if (fd >= 0) close(fd);
}

bool set_aside(const std::string& name, SetAside& kept, const char* program) {
    kept = SetAside{};
    kept.name = name;
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        kept.aside = join_path(folder_of(name), temp_name(program, attempt));
        // A symbolic link is linked as it is, not the file it names.
        if (link(name.c_str(), kept.aside.c_str()) == 0) return true;
        kept.error = errno;
        kept.aside.clear();
        if (kept.error != EEXIST) break;
    }
    return false;
}

bool put_back(SetAside& kept) {
    if (kept.aside.empty()) return false;
    if (std::rename(kept.aside.c_str(), kept.name.c_str()) != 0) return false;
    kept.aside.clear();
    return true;
}

void drop_aside(SetAside& kept) {
    if (!kept.aside.empty()) unlink(kept.aside.c_str());
    kept.aside.clear();
}

int remove_leftover_temporary_files(const std::string& folder, const char* program) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    const int dir_fd = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.' || !is_temp_name(entry->d_name, program)) continue;
        // Only a regular file nobody holds the lock on: a run that is still
        // writing it holds it until the rename.
        int fd = openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlinkat(dir_fd, entry->d_name, 0) == 0) {
            ++removed;
        }
        close(fd);
    }
    closedir(dir);
    return removed;
}

}  // namespace kelpo
