#include "platform/windows/platform_win32.h"

#include <cstring>

namespace {

// Opens path for reading; others may read it too, but not write it while it
// is read. A file someone (this run included) holds open for writing is read
// sharing the writer's access: the size check after reading tells whether it
// changed meanwhile.
HANDLE open_for_reading(const std::string& path, DWORD flags)
{
    const std::wstring wide = wide_path(path);
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
        handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
    return handle;
}

// The size, kind and identity of the open handle into file (its handle not
// touched), and its attributes in *attributes. 0 or the error.
int status_fill(HANDLE handle, struct OpenFile* file, DWORD* attributes)
{
    *attributes = 0;
    // A device or a pipe has no file information to ask for: it is taken as
    // a file that is not regular, which is never read as one.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        file->regular = false;
        file->identity = FileIdentity{};
        file->size = 0;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return last_error();
    *attributes = info.dwFileAttributes;
    file->regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    identity_from_handle(handle, info, &file->identity);
    file->size = file->identity.size;
    return 0;
}

int open_fill(HANDLE handle, bool refuse_links, struct OpenFile* file)
{
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    struct OpenFile opened;
    DWORD attributes = 0;
    int err = status_fill(handle, &opened, &attributes);
    if (err == 0 && refuse_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        err = static_cast<int>(ERROR_LINK_REFUSED);
    if (err != 0) {
        CloseHandle(handle);
        return err;
    }
    platform_close(file);
    *file = opened;
    file->handle = handle_value(handle);
    return 0;
}

// Opens path for reading, a directory as well: it opens only with backup
// semantics, and opened so it fails at the first read as on every platform
// (and is not regular), so the caller tells a file it cannot read from one
// that is not a file.
HANDLE open_for_reading_any(const std::string& path, DWORD flags)
{
    HANDLE handle = open_for_reading(path, flags);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            handle = open_for_reading(path, flags | FILE_FLAG_BACKUP_SEMANTICS);
        else
            SetLastError(ERROR_ACCESS_DENIED);
    }
    return handle;
}

}  // namespace

uint64_t file_id_folded(const FILE_ID_128& id)
{
    uint64_t low = 0, high = 0;
    memcpy(&low, id.Identifier, sizeof low);
    memcpy(&high, id.Identifier + sizeof low, sizeof high);
    if (high == 0)
        return low;
    uint64_t mixed = high * 0x9E3779B97F4A7C15u ^ low;
    mixed ^= mixed >> 32;
    mixed *= 0xD6E8FEB86659FD93u;
    return mixed ^ (mixed >> 32);
}

void identity_from_handle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, FileIdentity* identity)
{
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity->modified = filetime_nanoseconds((static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                              info.ftLastWriteTime.dwLowDateTime);
    identity->changed = 0;
    // The 64-bit volume serial and the 128-bit file id, where the file
    // system tells them (ReFS ids need all 128 bits), and the change time,
    // which no user can set back.
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        identity->device = id.VolumeSerialNumber;
        identity->inode = file_id_folded(id.FileId);
    }
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart > 0)
        identity->changed = filetime_nanoseconds(basic.ChangeTime.QuadPart);
}

std::string path_in(const DirectoryHandle* directory, const char* name)
{
    bool absolute = name[0] == '\\' || name[0] == '/' || (name[0] != '\0' && name[1] == ':');
    if (absolute)
        return name;
    std::string path = directory->path;
    path += PATH_SEPARATOR;
    path += name;
    return path;
}

int platform_open_read(const char* path, struct OpenFile* file)
{
    return open_fill(open_for_reading_any(path, 0), false, file);
}

int platform_open_read_at(const DirectoryHandle* directory, const char* name, struct OpenFile* file)
{
    // The reparse point itself is opened, so a link is refused and not
    // followed. A directory that took the place of a file listed is opened
    // too, and skipped as a file that is not regular.
    return open_fill(open_for_reading_any(path_in(directory, name), FILE_FLAG_OPEN_REPARSE_POINT), true, file);
}

// The open tells the status here: a bare open is the whole one.
int platform_open_read_bare_at(const DirectoryHandle* directory, const char* name, struct OpenFile* file)
{
    return platform_open_read_at(directory, name, file);
}

int platform_open_file_status(struct OpenFile* file)
{
    DWORD attributes = 0;
    return status_fill(handle_of(file->handle), file, &attributes);
}

int platform_read(struct OpenFile* file, unsigned char* buffer, size_t capacity, size_t* got)
{
    *got = 0;
    while (*got < capacity) {
        size_t want = capacity - *got;
        DWORD piece = want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want);
        DWORD read = 0;
        if (!ReadFile(handle_of(file->handle), buffer + *got, piece, &read, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)
                break;
            int err = last_error();
            // A directory is not read as a file: the code the system gives
            // for a directory opened as one.
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileInformationByHandle(handle_of(file->handle), &info) &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                err = static_cast<int>(ERROR_ACCESS_DENIED);
            return err;
        }
        if (read == 0)
            break;
        *got += read;
    }
    return 0;
}

int platform_read_at(struct OpenFile* file, uint64_t offset, unsigned char* buffer, size_t capacity, size_t* got)
{
    *got = 0;
    while (*got < capacity) {
        size_t want = capacity - *got;
        DWORD piece = want > (1u << 30) ? (1u << 30) : static_cast<DWORD>(want);
        // The offset travels in the OVERLAPPED record; on a handle opened for
        // synchronous reading the call still waits for the bytes.
        OVERLAPPED at = {};
        uint64_t position = offset + *got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD read = 0;
        if (!ReadFile(handle_of(file->handle), buffer + *got, piece, &read, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE)
                break;
            return last_error();
        }
        if (read == 0)
            break;
        *got += read;
        if (file->regular && read < piece)
            break;
    }
    return 0;
}

void platform_close(struct OpenFile* file)
{
    if (file->handle != NO_HANDLE)
        CloseHandle(handle_of(file->handle));
    file->handle = NO_HANDLE;
}
