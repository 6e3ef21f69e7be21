#include "platform/windows/platform_win32.h"

namespace {

// Every lock of this program lies on one byte far past the end of any file it
// writes. Byte-range locks on Windows bar reading and writing the range they
// cover, so a lock on real data would stop the very writes it marks; a byte
// no one ever reads or writes only tells who holds what.
constexpr DWORD MARK_OFFSET_HIGH = 0x7FFFFFFF;
constexpr DWORD MARK_OFFSET_LOW = 0xFFFFFFFE;

// How many times an open of the lock file that meets another run's deletion
// in progress is tried again; the deletion holds the file for a moment only.
constexpr int LOCK_OPEN_TRIES = 100;

int mark_lock(HANDLE handle, DWORD flags)
{
    OVERLAPPED range = {};
    range.Offset = MARK_OFFSET_LOW;
    range.OffsetHigh = MARK_OFFSET_HIGH;
    return LockFileEx(handle, flags, 0, 1, 0, &range) ? 0 : last_error();
}

void mark_unlock(HANDLE handle)
{
    OVERLAPPED range = {};
    range.Offset = MARK_OFFSET_LOW;
    range.OffsetHigh = MARK_OFFSET_HIGH;
    UnlockFileEx(handle, 0, 1, 0, &range);
}

// Opens the lock file, creating it. Shared for reading and writing, so a walk
// can open it and tell it is held; never shared for deletion, so no file can
// take its place at path while anyone has it open (see platform_lock_release).
int lock_open(const char* path, HANDLE* opened)
{
    const std::wstring wide = wide_path(path);
    for (int attempt = 0;; ++attempt) {
        HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            *opened = handle;
            return 0;
        }
        // The holder before us deleting the file holds it for that moment.
        DWORD err = GetLastError();
        if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED) || attempt + 1 >= LOCK_OPEN_TRIES)
            return last_error();
        Sleep(1);
    }
}

}  // namespace

void mark_in_use(PlatformHandle handle)
{
    // Shared and never waited for: two runs writing one log are not held up,
    // and a mark not taken only costs -0 of another run its caution.
    mark_lock(handle_of(handle), LOCKFILE_FAIL_IMMEDIATELY);
}

int platform_lock_take(const char* path, bool wait, FileLock* lock)
{
    platform_lock_release(lock);
    HANDLE handle = INVALID_HANDLE_VALUE;
    int err = lock_open(path, &handle);
    if (err != 0)
        return err;
    BY_HANDLE_FILE_INFORMATION info;
    err = regular_file_info(handle, &info);
    // A lock taken without waiting that another holds answers ERROR_LOCK_VIOLATION.
    if (err == 0)
        err = mark_lock(handle, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY));
    if (err != 0) {
        CloseHandle(handle);
        return err;
    }
    lock->handle = handle_value(handle);
    lock->path = path;
    exit_removal_hold(lock->path, lock->handle);
    return 0;
}

void platform_lock_release(FileLock* lock)
{
    if (lock->handle == NO_HANDLE)
        return;
    // Windows deletes a file only when no one has it open: closed first, the
    // file goes if no other run has opened it meanwhile, and stays for the
    // run that has, which then holds the lock on the file still at path.
    platform_exit_removal_drop(lock->path);
    HANDLE handle = handle_of(lock->handle);
    mark_unlock(handle);
    CloseHandle(handle);
    DeleteFileW(wide_path(lock->path).c_str());
    lock->handle = NO_HANDLE;
    lock->path.clear();
}

bool platform_file_locked(const struct OpenFile* file)
{
    // A lock cannot be asked about, only met: an exclusive one taken and let
    // go at once conflicts with any mark or lock another holder has. It spans
    // every byte a holder may lock, the first as well as this program's mark
    // far past the end, so a lock on any range of the file is met.
    HANDLE handle = handle_of(file->handle);
    OVERLAPPED whole = {};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        return platform_error_busy(last_error());
    UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    return false;
}

int platform_file_lock_try(struct OpenFile* file, bool exclusive)
{
    return mark_lock(handle_of(file->handle), (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY);
}
