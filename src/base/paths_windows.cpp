// Path rules on Windows: file handles opened for their information only,
// names converted from UTF-8 to UTF-16.
#include "base/paths.h"

#include "base/output_file.h"

#include <io.h>
#include <stdio.h>

#include <cerrno>
#include <windows.h>

#include "base/wide.h"

namespace kelpo {

namespace {

// A handle on an existing file or folder for its information only (no
// access asked, nothing locked), or INVALID_HANDLE_VALUE.
HANDLE open_for_information(const std::string& name, bool follow = true) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. The reparse point flag
    // opens a link itself instead of its target.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(widen(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// A failed open can be passed straight in and gives false; info is filled only when the result is
// true.
bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    // The file index is unique only within its volume and comes in two 32-bit halves, so all three
    // values must match.
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The handle returned still belongs to the stream, so callers must not close it. A null stream, a
// console or a pipe gives INVALID_HANDLE_VALUE, which file_identity turns into false.
HANDLE stream_handle(std::FILE* stream) {
    int fd = stream != nullptr ? _fileno(stream) : -1;
    HANDLE handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK ? handle : INVALID_HANDLE_VALUE;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

FileType file_type(const std::string& name) {
    HANDLE handle = open_for_information(name);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A missing folder on the way counts as missing too, which output_kind treats differently.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileType::missing : FileType::other;
    }
    FileType type = FileType::other;
    BY_HANDLE_FILE_INFORMATION info;
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
            // When a disk handle gives no information, the type stays other rather than being
            // guessed as regular.
            if (file_identity(handle, info)) {
                type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::folder : FileType::regular;
            }
            break;
        case FILE_TYPE_PIPE: type = FileType::fifo; break;
        case FILE_TYPE_CHAR: type = FileType::device; break;
        default: break;
    }
    CloseHandle(handle);
    return type;
}

LinkType link_type(const std::string& name) {
    // The attributes are those of the name itself, so a link is seen even when its target is gone.
    // Every reparse point counts as a link, a junction included, and any failure counts as
    // missing.
    DWORD attributes = GetFileAttributesW(widen(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LinkType::missing;
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? LinkType::link : LinkType::none;
}

OutputKind output_kind(const std::string& name) {
    HANDLE handle = open_for_information(name);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // ERROR_FILE_NOT_FOUND means the folder exists and the file does not: a new file. A
        // missing folder gives ERROR_PATH_NOT_FOUND and so direct, whose open then fails and
        // reports it.
        return error == ERROR_FILE_NOT_FOUND ? OutputKind::replace : OutputKind::direct;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // GetFileType comes first because only a disk file has meaningful attributes; folders come out
    // as direct.
    bool regular = GetFileType(handle) == FILE_TYPE_DISK && file_identity(handle, info) &&
                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    CloseHandle(handle);
    return regular ? OutputKind::replace : OutputKind::direct;
}

bool same_file(const std::string& a, const std::string& b) {
    HANDLE first = open_for_information(a);
    HANDLE second = open_for_information(b);
    BY_HANDLE_FILE_INFORMATION x, y;
    // Both handles stay open until the comparison is done, so neither file's index can pass to
    // another file in between.
    bool same = file_identity(first, x) && file_identity(second, y) && same_identity(x, y);
    if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    return same;
}

bool same_file(std::FILE* stream, const std::string& name) {
    HANDLE handle = stream_handle(stream);
    if (handle == INVALID_HANDLE_VALUE) return false;
    HANDLE other = open_for_information(name);
    BY_HANDLE_FILE_INFORMATION x, y;
    bool same = file_identity(handle, x) && file_identity(other, y) && same_identity(x, y);
    // Only the handle opened here is closed; the other one is the stream's.
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    return same;
}

bool same_file(std::FILE* a, std::FILE* b) {
    HANDLE x_handle = stream_handle(a), y_handle = stream_handle(b);
    BY_HANDLE_FILE_INFORMATION x, y;
    return file_identity(x_handle, x) && file_identity(y_handle, y) && same_identity(x, y);
}

std::FILE* open_regular_file(const std::string& name, FileType& type, int& error) {
    error = 0;
    // The type is found through a handle that asks for no access, so a pipe or a device is turned
    // away before any open for reading.
    type = file_type(name);
    if (type != FileType::regular) {
        // For a folder or a device error stays 0, and type tells the caller why the result is
        // null.
        if (type == FileType::missing) error = ENOENT;
        return nullptr;
    }
    std::FILE* file = _wfopen(widen(name).c_str(), L"rb");
    if (file == nullptr) error = errno != 0 ? errno : EIO;
    return file;
}

bool file_id(const std::string& name, FileId& id) {
    HANDLE handle = open_for_information(name);
    BY_HANDLE_FILE_INFORMATION info;
    bool known = file_identity(handle, info);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!known) return false;
    id.device = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. Halves 1 and 2 give 4294967298.
    id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool regular_file_id(const std::string& name, FileId& id) {
    // The type check runs first, so id is left untouched for a folder, which file_id alone would
    // accept.
    return file_type(name) == FileType::regular && file_id(name, id);
}

bool stream_file_id(std::FILE* stream, FileId& id) {
    HANDLE handle = stream_handle(stream);
    BY_HANDLE_FILE_INFORMATION info;
    // stream_handle has already ruled out pipes and consoles, so only folders remain to be
    // refused. The attributes are read only after file_identity has filled info.
    if (!file_identity(handle, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// _wunlink leaves its reason in errno, where callers look for it; DeleteFileW would leave it in
// GetLastError.
bool remove_file(const std::string& name) { return _wunlink(widen(name).c_str()) == 0; }

std::string folder_of(const std::string& name) {
    std::size_t at = name.find_last_of("/\\");
    if (at == std::string::npos) {
        // "C:song.fxb" is in the current folder of drive C.
        return name.size() >= 2 && name[1] == ':' ? name.substr(0, 2) : ".";
    }
    // A root keeps its separator: "\song.fxb" gives "\" and "C:\song.fxb" gives "C:\", since "C:"
    // alone means the drive's current folder. "C:\a\song.fxb" gives "C:\a".
    if (at == 0 || (at == 2 && name[1] == ':')) return name.substr(0, at + 1);
    return name.substr(0, at);
}

std::string base_name(const std::string& name) {
    std::size_t at = name.find_last_of("/\\");
    // Matches folder_of: "C:song.fxb" splits into "C:" and "song.fxb".
    if (at == std::string::npos) return name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
    return name.substr(at + 1);
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    // A bare drive gets no separator: "C:" and "song.fxb" must give "C:song.fxb", because
    // "C:\song.fxb" is in the root instead.
    if (is_separator(folder.back()) || (folder.size() == 2 && folder[1] == ':')) return folder + name;
    return folder + "\\" + name;
}

// The name comes back unchanged, with no link followed. A dangling link is not absent, since the
// attributes read are its own.
std::string link_destination(const std::string& name, bool& absent) {
    // The rename of a temporary file onto a link replaces the file it
    // names, as the system resolves it.
    absent = GetFileAttributesW(widen(name).c_str()) == INVALID_FILE_ATTRIBUTES;
    return name;
}

// stream_handle accepts disk files only, so this is true only when output is redirected to the
// file named; a console or a pipe never matches.
bool is_standard_output(const std::string& name) { return same_file(stdout, name); }

}  // namespace kelpo
