#include "platform/windows/platform_win32.h"

namespace {

bool same_state(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, const FileIdentity& identity)
{
    FileIdentity now;
    identity_from_handle(handle, info, &now);
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           now.device == identity.device && now.inode == identity.inode && now.size == identity.size &&
           now.modified == identity.modified;
}

// Marks the file held by handle for deletion once it is checked to be the
// file identity describes. The look and the deletion go through this one
// handle, so no rename or junction put in between can make them reach
// another file: Windows has no window for a private name to close.
int delete_through(HANDLE handle, const FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return last_error();
    if (!same_state(handle, info, identity))
        return PLATFORM_CHANGED;
    // The user's mark that the file must stay, which del honours too.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        return PLATFORM_READ_ONLY;
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        return last_error();
    return 0;
}

}  // namespace

void platform_delete_hook_set(void (*)(void*, DeleteStage, const char*), void*) {}

int platform_delete_if_same(const DirectoryHandle* directory, const char* name, const FileIdentity& identity,
                            std::string*)
{
    // The file itself is opened (a link in its place is not followed) with the
    // right to delete it, and nobody may write it while it is held.
    HANDLE handle = CreateFileW(wide_path(path_in(directory, name)).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    int err = delete_through(handle, identity);
    // The file goes when its last handle closes.
    CloseHandle(handle);
    return err;
}

int platform_open_deletable_at(const DirectoryHandle* directory, const char* name, struct OpenFile* file)
{
    // Read, and deleted later through this same handle; others may read it
    // meanwhile, but neither write it nor open it for deleting.
    HANDLE handle = CreateFileW(wide_path(path_in(directory, name)).c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        int err = last_error();
        CloseHandle(handle);
        return err;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        return static_cast<int>(ERROR_LINK_REFUSED);
    }
    platform_close(file);
    file->handle = handle_value(handle);
    file->regular = GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    identity_from_handle(handle, info, &file->identity);
    file->size = file->identity.size;
    return 0;
}

int platform_delete_open(const DirectoryHandle*, const char*, const struct OpenFile* file, std::string*)
{
    return delete_through(handle_of(file->handle), file->identity);
}
