#include "platform/windows/platform_win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <mutex>

namespace {

constexpr size_t COPY_BUFFER_SIZE = 1u << 20;

// The temporary files not yet committed nor abandoned. A run that ends before
// it gets there (exit(255) on a fatal condition, or Ctrl+C at the console)
// removes them, so no half-written database is left behind.
std::mutex pending_lock;
std::vector<std::string> pending_names;

void pending_remove_all()
{
    std::lock_guard<std::mutex> hold(pending_lock);
    for (const std::string& name : pending_names)
        DeleteFileA(name.c_str());
    pending_names.clear();
}

BOOL WINAPI pending_on_console_event(DWORD)
{
    // Runs on its own thread; FALSE lets the default handler end the process.
    pending_remove_all();
    return FALSE;
}

void pending_add(const std::string& temp)
{
    static bool installed = false;
    std::lock_guard<std::mutex> hold(pending_lock);
    if (!installed) {
        installed = true;
        atexit(pending_remove_all);
        SetConsoleCtrlHandler(pending_on_console_event, TRUE);
    }
    pending_names.push_back(temp);
}

void pending_drop(const std::string& temp)
{
    std::lock_guard<std::mutex> hold(pending_lock);
    for (size_t i = 0; i < pending_names.size(); ++i) {
        if (pending_names[i] == temp) {
            pending_names.erase(pending_names.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// Six characters that differ from run to run and call to call; CREATE_NEW
// refuses a name already taken, and the caller then tries another.
std::string temp_suffix(unsigned attempt)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    uint64_t seed = GetTickCount64() * 2654435761u + GetCurrentProcessId() * 40503u + (++counter) * 97u + attempt;
    std::string suffix = ".tmp";
    for (int i = 0; i < 6; ++i) {
        suffix += letters[seed % 36];
        seed /= 36;
    }
    return suffix;
}

int write_all(HANDLE handle, const void* bytes, size_t length)
{
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(handle, next, piece, &written, nullptr))
            return last_error();
        if (written == 0)
            return static_cast<int>(ERROR_WRITE_FAULT);
        next += written;
        length -= written;
    }
    return 0;
}

}  // namespace

int platform_open_write_in_place(const char* path, struct OpenFile* file)
{
    platform_close(file);
    // Not emptied here: the caller empties the file only once it knows it may.
    // The reparse point itself is opened, so a link in its place is refused
    // instead of sending the writes to whatever file it names.
    HANDLE handle = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    BY_HANDLE_FILE_INFORMATION info;
    int err = GetFileInformationByHandle(handle, &info) ? 0 : last_error();
    if (err == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        err = static_cast<int>(ERROR_LINK_REFUSED);
    else if (err == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        err = static_cast<int>(ERROR_ACCESS_DENIED);  // as the system answers for a directory opened as a file
    if (err != 0) {
        CloseHandle(handle);
        return err;
    }
    file->handle = handle_value(handle);
    file->regular = GetFileType(handle) == FILE_TYPE_DISK;
    identity_from_info(info, &file->identity);
    file->size = file->identity.size;
    return 0;
}

int platform_truncate(struct OpenFile* file)
{
    if (!file->regular)
        return 0;
    LARGE_INTEGER start = {};
    HANDLE handle = handle_of(file->handle);
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
        return last_error();
    file->size = 0;
    return 0;
}

int platform_stream_open(struct OpenFile* file, FILE** stream)
{
    // Binary: the lines end in "\n" alone, byte for byte as on every platform.
    int fd = _open_osfhandle(file->handle, _O_WRONLY | _O_BINARY);
    if (fd < 0)
        return static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
    file->handle = NO_HANDLE;  // the descriptor owns it now
    *stream = _fdopen(fd, "wb");
    if (*stream == nullptr) {
        int err = last_error();
        _close(fd);
        return err;
    }
    return 0;
}

int platform_begin_write(const char* target, PendingWrite* write)
{
    platform_abandon_write(write);
    // A rename replaces a read-only file as readily as any other; a
    // write-protected database stays as it is.
    DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return static_cast<int>(ERROR_ACCESS_DENIED);
    for (unsigned attempt = 0;; ++attempt) {
        std::string temp = std::string(target) + temp_suffix(attempt);
        // Shared for reading, so a walk over this directory can tell the file for its own.
        HANDLE handle = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100)
                continue;
            return last_error();
        }
        write->handle = handle_value(handle);
        write->target = target;
        write->temp = temp;
        pending_add(temp);
        return 0;
    }
}

int platform_write(PendingWrite* write, const void* bytes, size_t length)
{
    if (write->handle == NO_HANDLE)
        return static_cast<int>(ERROR_INVALID_HANDLE);
    return write_all(handle_of(write->handle), bytes, length);
}

int platform_commit_write(PendingWrite* write)
{
    if (write->handle == NO_HANDLE)
        return static_cast<int>(ERROR_INVALID_HANDLE);
    HANDLE handle = handle_of(write->handle);
    int err = FlushFileBuffers(handle) ? 0 : last_error();
    if (!CloseHandle(handle) && err == 0)
        err = last_error();
    write->handle = NO_HANDLE;
    if (err == 0 &&
        !MoveFileExA(write->temp.c_str(), write->target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = last_error();
    if (err != 0) {
        platform_abandon_write(write);
        return err;
    }
    pending_drop(write->temp);
    write->temp.clear();
    return 0;
}

void platform_abandon_write(PendingWrite* write)
{
    if (write->handle != NO_HANDLE)
        CloseHandle(handle_of(write->handle));
    write->handle = NO_HANDLE;
    if (!write->temp.empty()) {
        DeleteFileA(write->temp.c_str());
        pending_drop(write->temp);
    }
    write->temp.clear();
}

int platform_copy_file(const char* from, const char* to)
{
    struct OpenFile source;
    int err = platform_open_read(from, &source);
    if (err == 0 && !source.regular)
        err = static_cast<int>(ERROR_ACCESS_DENIED);
    if (err != 0) {
        platform_close(&source);
        return err;
    }
    PendingWrite copy;
    err = platform_begin_write(to, &copy);
    auto* buffer = static_cast<unsigned char*>(err == 0 ? malloc(COPY_BUFFER_SIZE) : nullptr);
    if (err == 0 && buffer == nullptr)
        err = static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
    while (err == 0) {
        size_t got = 0;
        err = platform_read(&source, buffer, COPY_BUFFER_SIZE, &got);
        if (err != 0 || got == 0)
            break;
        err = platform_write(&copy, buffer, got);
    }
    free(buffer);
    platform_close(&source);
    if (err == 0)
        err = platform_commit_write(&copy);
    platform_abandon_write(&copy);
    return err;
}
