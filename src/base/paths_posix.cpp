// Path rules on POSIX systems: stat, lstat, readlink and realpath.
#include "base/paths.h"

#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kelpo {

namespace {

FileType type_of(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return FileType::regular;
    if (S_ISDIR(info.st_mode)) return FileType::folder;
    if (S_ISFIFO(info.st_mode)) return FileType::fifo;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FileType::device;
    if (S_ISSOCK(info.st_mode)) return FileType::socket;
    return FileType::other;
}

// Stands in for the inode comparison by comparing canonical absolute paths. realpath needs an
// existing file, so a missing one gives null and the answer is false. Two hard links compare as
// different here, because their paths differ.
bool same_resolved_path(const std::string& a, const std::string& b) {
    char* x = realpath(a.c_str(), nullptr);
    char* y = realpath(b.c_str(), nullptr);
    bool same = x != nullptr && y != nullptr && std::string(x) == y;
    std::free(x);
    std::free(y);
    return same;
}

bool same_identity(const struct stat& x, const struct stat& y) {
    // An inode number is unique only within its device, so both must match.
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Callers may read info only when this returns true. Inode 0 is refused because two different
// files on a device without inode numbers would otherwise look identical to same_identity.
bool regular_stream(std::FILE* stream, struct stat& info) {
    int fd = stream != nullptr ? fileno(stream) : -1;
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_ino != 0;
}

}  // namespace

FileType file_type(const std::string& name) {
    struct stat info;
    // Only ENOENT means missing. A name that fails for another reason, such as a folder without
    // search permission, is other, so it is not mistaken for a free name.
    if (stat(name.c_str(), &info) != 0) return errno == ENOENT ? FileType::missing : FileType::other;
    return type_of(info);
}

LinkType link_type(const std::string& name) {
    struct stat info;
    // lstat looks at the link itself, so a dangling link is still a link. Any failure here counts
    // as missing, not only ENOENT.
    if (lstat(name.c_str(), &info) != 0) return LinkType::missing;
    return S_ISLNK(info.st_mode) ? LinkType::link : LinkType::none;
}

OutputKind output_kind(const std::string& name) {
    struct stat info;
    // For "out/new.mid" with no such file, the folder "out" is examined next: if it exists the
    // answer is replace, if not direct. errno is tested before that second stat can change it.
    if (stat(name.c_str(), &info) != 0) {
        // Nothing there (but the folder is): a new file, written safely.
        // A dangling symbolic link counts as nothing there; the write
        // creates the file it names, as an open would.
        return errno == ENOENT && stat(folder_of(name).c_str(), &info) == 0 ? OutputKind::replace
                                                                             : OutputKind::direct;
    }
    return S_ISREG(info.st_mode) ? OutputKind::replace : OutputKind::direct;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat x, y;
    if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return false;
    // Some file systems (a few network ones) give no inode numbers.
    if (x.st_ino == 0 || y.st_ino == 0) return same_resolved_path(a, b);
    return same_identity(x, y);
}

bool same_file(std::FILE* stream, const std::string& name) {
    struct stat x, y;
    if (!regular_stream(stream, x) || stat(name.c_str(), &y) != 0) return false;
    // regular_stream guarantees a nonzero inode for x, so a name whose inode is 0 cannot match.
    return same_identity(x, y);
}

bool same_file(std::FILE* a, std::FILE* b) {
    struct stat x, y;
    return regular_stream(a, x) && regular_stream(b, y) && same_identity(x, y);
}

std::FILE* open_regular_file(const std::string& name, FileType& type, int& error) {
    type = FileType::other;
    error = 0;
    // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno != 0 ? errno : EIO;
        type = error == ENOENT ? FileType::missing : FileType::other;
        return nullptr;
    }
    struct stat info;
    // The type is taken from the open descriptor, not the name, so it describes the very file that
    // will be read even if the name changes meanwhile.
    if (fstat(fd, &info) != 0) {
        error = errno != 0 ? errno : EIO;
        close(fd);
        return nullptr;
    }
    type = type_of(info);
    std::FILE* file = type == FileType::regular ? fdopen(fd, "rb") : nullptr;
    // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed here.
    // For anything but a regular file, error stays 0 and type alone explains the null result.
    if (file == nullptr) {
        if (type == FileType::regular) error = errno != 0 ? errno : EIO;
        close(fd);
    }
    return file;
}

bool file_id(const std::string& name, FileId& id) {
    struct stat info;
    // Inode 0 is refused, since files without numbers would all share one id.
    if (stat(name.c_str(), &info) != 0 || info.st_ino == 0) return false;
    id.device = static_cast<unsigned long long>(info.st_dev);
    id.inode = static_cast<unsigned long long>(info.st_ino);
    return true;
}

bool regular_file_id(const std::string& name, FileId& id) {
    struct stat info;
    if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    id.device = static_cast<unsigned long long>(info.st_dev);
    id.inode = static_cast<unsigned long long>(info.st_ino);
    return true;
}

bool stream_file_id(std::FILE* stream, FileId& id) {
    struct stat info;
    if (!regular_stream(stream, info)) return false;
    id.device = static_cast<unsigned long long>(info.st_dev);
    id.inode = static_cast<unsigned long long>(info.st_ino);
    return true;
}

// unlink removes a symbolic link itself, not the file it points to.
bool remove_file(const std::string& name) { return unlink(name.c_str()) == 0; }

std::string folder_of(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // The root keeps its slash: "/a.mid" gives "/", where cutting at the slash would leave an
    // empty name. "x/y/a.mid" gives "x/y".
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

std::string base_name(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string join_path(const std::string& folder, const std::string& name) {
    // The "." that folder_of returns for a bare name is dropped again, so "." and "a.mid" give
    // "a.mid", not "./a.mid".
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string link_destination(const std::string& name, bool& absent) {
    std::string at = name;
    struct stat info;
    absent = lstat(at.c_str(), &info) != 0;
    // The depth limit ends a cycle of links; absent is settled before the loop and speaks of the
    // original name, not of the destination.
    for (int depth = 0; depth < 40 && !absent && S_ISLNK(info.st_mode); ++depth) {
        char next[PATH_MAX];
        ssize_t length = readlink(at.c_str(), next, sizeof next);
        // readlink adds no terminating zero, and a full buffer may hold a cut-off target, so the
        // walk stops at the last name known whole.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof next) break;
        std::string link(next, static_cast<std::size_t>(length));
        // A link "a/b" holding "../c" leads to "a/../c".
        at = link[0] == '/' ? link : join_path(folder_of(at), link);
        // A dangling link ends here with at already set to its target, the place where an open
        // would create the file.
        if (lstat(at.c_str(), &info) != 0) break;
    }
    return at;
}

bool is_standard_output(const std::string& name) {
    struct stat x, y;
    // Unlike same_file on a stream, this does not require a regular file, so a terminal or a pipe
    // matches too.
    return fstat(1, &x) == 0 && stat(name.c_str(), &y) == 0 && same_identity(x, y);
}

}  // namespace kelpo
