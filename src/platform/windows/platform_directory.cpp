#include "platform/directory_listing.h"
#include "platform/windows/platform_win32.h"

#include <cwchar>

namespace {

// Opens the directory at path and keeps it from being renamed, moved or
// removed while the walk holds it: others may read and write it, but not
// delete it, so the path kept beside the handle goes on naming this very
// directory. 0 or the error code.
int directory_hold(const std::string& path, DWORD flags, DirectoryHandle* directory)
{
    HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    int err = 0;
    if (!GetFileInformationByHandle(handle, &info))
        err = last_error();
    else if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        err = static_cast<int>(ERROR_LINK_REFUSED);
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        err = static_cast<int>(ERROR_DIRECTORY);
    if (err != 0) {
        CloseHandle(handle);
        return err;
    }
    platform_directory_close(directory);
    directory->handle = handle_value(handle);
    directory->path = path;
    return 0;
}

EntryKind kind_of(DWORD attributes)
{
    // Reparse points (symbolic links, junctions, mount points) are never followed.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return ENTRY_OTHER;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return ENTRY_DIRECTORY;
    return ENTRY_FILE;
}

bool dot_name(const wchar_t* name)
{
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// Starts a listing of path; INVALID_HANDLE_VALUE with the error code in *err,
// or with *err 0 when the directory has no entry at all.
HANDLE listing_start(const std::string& path, WIN32_FIND_DATAW* data, int* err)
{
    std::wstring pattern = wide_path(path);
    if (pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    HANDLE search = FindFirstFileW(pattern.c_str(), data);
    *err = 0;
    if (search == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        *err = last_error();
    return search;
}

}  // namespace

int platform_directory_open_path(const char* path, DirectoryHandle* directory)
{
    return directory_hold(path, 0, directory);
}

int platform_directory_open(const DirectoryHandle* parent, const char* name, DirectoryHandle* directory)
{
    return directory_hold(path_in(parent, name), FILE_FLAG_OPEN_REPARSE_POINT, directory);
}

void platform_directory_close(DirectoryHandle* directory)
{
    if (directory->handle != NO_HANDLE)
        CloseHandle(handle_of(directory->handle));
    directory->handle = NO_HANDLE;
    directory->path.clear();
}

int platform_directory_list(const DirectoryHandle* directory, std::vector<DirectoryEntry>* entries)
{
    entries->clear();
    WIN32_FIND_DATAW data;
    int err = 0;
    HANDLE search = listing_start(directory->path, &data, &err);
    if (search == INVALID_HANDLE_VALUE)
        return err;
    do {
        if (dot_name(data.cFileName))
            continue;
        DirectoryEntry item;
        item.kind = kind_of(data.dwFileAttributes);
        // A name UTF-8 cannot carry is handed on in its shown form, to be
        // reported and left out, never reached by a name of another file.
        if (!narrow_text(data.cFileName, &item.name))
            item.kind = ENTRY_BAD_NAME;
        entries->push_back(std::move(item));
    } while (FindNextFileW(search, &data));
    err = GetLastError() == ERROR_NO_MORE_FILES ? 0 : last_error();
    FindClose(search);
    if (err != 0)
        return err;
    entries_sort(entries);
    return 0;
}

int platform_list_directory(const char* path, std::vector<DirectoryEntry>* entries)
{
    return directory_list_by_path(path, entries);
}

int platform_directory_empty(const char* path, bool* empty)
{
    DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    *empty = false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return 0;
    WIN32_FIND_DATAW data;
    int err = 0;
    HANDLE search = listing_start(path, &data, &err);
    if (search == INVALID_HANDLE_VALUE) {
        *empty = err == 0;
        return err;
    }
    *empty = true;
    do {
        if (!dot_name(data.cFileName)) {
            *empty = false;
            break;
        }
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return 0;
}

int platform_file_identity(const char* path, FileIdentity* identity)
{
    // Attributes only, shared with everyone: asking must not disturb the file.
    HANDLE handle = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    int err = GetFileInformationByHandle(handle, &info) ? 0 : last_error();
    if (err == 0)
        identity_from_handle(handle, info, identity);
    CloseHandle(handle);
    return err;
}

int platform_open_file_identity(const struct OpenFile* file, FileIdentity* identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_of(file->handle), &info))
        return last_error();
    identity_from_handle(handle_of(file->handle), info, identity);
    return 0;
}

int platform_delete(const char* path)
{
    return DeleteFileW(wide_path(path).c_str()) ? 0 : last_error();
}
