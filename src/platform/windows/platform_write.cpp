#include "platform/windows/platform_win32.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <mutex>

namespace {

constexpr size_t COPY_BUFFER_SIZE = 1u << 20;
constexpr size_t NAME_LIMIT = 255;  // the longest name of one file or directory

// The files to remove if the process ends before it lets them go: temporary
// files not yet committed nor abandoned, and a lock file while its lock is
// held. A run that ends early (exit(255) on a fatal condition, or Ctrl+C at
// the console) removes them, so no half-written database and no lock file is
// left behind. A file held open without sharing its deletion is closed first,
// or the deletion would be refused.
struct ExitRemoval {
    std::string path;
    PlatformHandle handle = NO_HANDLE;
};
std::mutex pending_lock;
std::vector<ExitRemoval> pending_files;

void pending_remove_all()
{
    std::lock_guard<std::mutex> hold(pending_lock);
    for (const ExitRemoval& file : pending_files) {
        if (file.handle != NO_HANDLE)
            CloseHandle(handle_of(file.handle));
        DeleteFileW(wide_path(file.path).c_str());
    }
    pending_files.clear();
}

BOOL WINAPI pending_on_console_event(DWORD)
{
    // Runs on its own thread; FALSE lets the default handler end the process.
    pending_remove_all();
    return FALSE;
}

bool pending_holds(const std::string& path)
{
    std::lock_guard<std::mutex> hold(pending_lock);
    for (const ExitRemoval& file : pending_files) {
        if (file.path == path)
            return true;
    }
    return false;
}

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

size_t name_start_of(const std::string& path)
{
    size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? 0 : separator + 1;
}

// Whether the file at path is a write in progress of another run: it holds
// the mark platform_begin_write puts on its temporary file.
bool held_by_a_writer(const std::string& path)
{
    HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    struct OpenFile file;
    file.handle = handle_value(handle);
    bool held = platform_file_locked(&file);
    platform_close(&file);
    return held;
}

// The temporary file's name: the target's, its last name cut where needed so
// that the suffix still fits, then ".tmp" and six characters that differ from
// run to run and call to call; CREATE_NEW refuses a name already taken, and
// the caller then tries another.
std::string temp_name(const std::string& target, unsigned attempt)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    uint64_t seed = GetTickCount64() * 2654435761u + GetCurrentProcessId() * 40503u + (++counter) * 97u + attempt;
    std::string name = platform_name_with_suffix(target, ".tmpXXXXXX");
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
        name[i] = letters[seed % 36];
        seed /= 36;
    }
    return name;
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

void exit_removal_hold(const std::string& path, PlatformHandle handle)
{
    static bool installed = false;
    std::lock_guard<std::mutex> hold(pending_lock);
    if (!installed) {
        installed = true;
        atexit(pending_remove_all);
        SetConsoleCtrlHandler(pending_on_console_event, TRUE);
    }
    ExitRemoval file;
    file.path = path;
    file.handle = handle;
    pending_files.push_back(std::move(file));
}

void platform_exit_removal_add(const std::string& path)
{
    exit_removal_hold(path, NO_HANDLE);
}

void platform_exit_removal_drop(const std::string& path)
{
    std::lock_guard<std::mutex> hold(pending_lock);
    for (size_t i = 0; i < pending_files.size(); ++i) {
        if (pending_files[i].path == path) {
            pending_files.erase(pending_files.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

std::string platform_name_with_suffix(const std::string& path, const char* suffix)
{
    size_t name_start = name_start_of(path);
    size_t name_kept = std::min(path.size() - name_start, NAME_LIMIT - strlen(suffix));
    return path.substr(0, name_start + name_kept) + suffix;
}

int platform_remove_stale_writes(const char* target)
{
    // The temporary names are the pattern's stem and six letters or digits.
    std::string pattern = platform_name_with_suffix(target, ".tmpXXXXXX");
    std::string stem = pattern.substr(0, pattern.size() - 6);
    size_t name_start = name_start_of(stem);
    std::string name_stem = stem.substr(name_start);
    std::string directory = name_start == 0 ? std::string(".") : stem.substr(0, name_start);
    if (name_start > 0 && (directory.back() == '\\' || directory.back() == '/') && directory.size() > 1 &&
        directory[directory.size() - 2] != ':')
        directory.pop_back();
    std::vector<DirectoryEntry> entries;
    int err = platform_list_directory(directory.c_str(), &entries);
    if (err != 0)
        return err;
    int first_err = 0;
    for (const DirectoryEntry& entry : entries) {
        const std::string& name = entry.name;
        if (entry.kind != ENTRY_FILE || name.size() != name_stem.size() + 6 || name.compare(0, name_stem.size(), name_stem) != 0)
            continue;
        const char* random = name.c_str() + name_stem.size();
        if (!std::all_of(random, random + 6, is_ascii_alnum))
            continue;
        // This process's own writes in progress are not stale.
        std::string path = stem + random;
        if (pending_holds(path))
            continue;
        // Held marked, it is a write in progress of a run that reached the
        // database by another name, under another lock: not stale.
        if (held_by_a_writer(path))
            continue;
        if (!DeleteFileW(wide_path(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND && first_err == 0)
            first_err = last_error();
    }
    return first_err;
}

int platform_open_write_in_place(const char* path, struct OpenFile* file)
{
    platform_close(file);
    // Not emptied here: the caller empties the file only once it knows it may.
    // The reparse point itself is opened, so a link in its place is refused
    // instead of sending the writes to whatever file it names.
    HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
    // A mark of a file in use, which -0 of another run leaves alone even
    // while it is still empty.
    file->handle = handle_value(handle);
    mark_in_use(file->handle);
    file->regular = GetFileType(handle) == FILE_TYPE_DISK;
    identity_from_handle(handle, info, &file->identity);
    file->size = file->identity.size;
    if (!file->regular) {
        platform_close(file);
        return PLATFORM_NOT_REGULAR;
    }
    return 0;
}

bool platform_link_foreign(const char*)
{
    // Writes here replace the database through its temporary file and never
    // resolve a link to another user's target: no link is written through.
    return false;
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
    DWORD attributes = GetFileAttributesW(wide_path(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return static_cast<int>(ERROR_ACCESS_DENIED);
    for (unsigned attempt = 0;; ++attempt) {
        std::string temp = temp_name(target, attempt);
        // Shared for reading, so a walk over this directory can tell the file for its own.
        HANDLE handle = CreateFileW(wide_path(temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS && attempt < 100)
                continue;
            return last_error();
        }
        write->handle = handle_value(handle);
        write->target = target;
        write->temp = temp;
        // In use until committed: -0 of another run leaves it alone while it is empty.
        mark_in_use(write->handle);
        exit_removal_hold(temp, write->handle);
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
        !MoveFileExW(wide_path(write->temp).c_str(), wide_path(write->target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = last_error();
    if (err != 0) {
        platform_abandon_write(write);
        return err;
    }
    platform_exit_removal_drop(write->temp);
    write->temp.clear();
    return 0;
}

void platform_abandon_write(PendingWrite* write)
{
    if (write->handle != NO_HANDLE)
        CloseHandle(handle_of(write->handle));
    write->handle = NO_HANDLE;
    if (!write->temp.empty()) {
        DeleteFileW(wide_path(write->temp).c_str());
        platform_exit_removal_drop(write->temp);
    }
    write->temp.clear();
}

int platform_copy_file(const char* from, const char* to)
{
    PendingWrite copy;
    int err = platform_copy_file_begin(from, to, &copy);
    if (err == 0)
        err = platform_commit_write(&copy);
    platform_abandon_write(&copy);
    return err;
}

int platform_copy_file_begin(const char* from, const char* to, PendingWrite* pending)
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
    if (err != 0) {
        platform_abandon_write(&copy);
        return err;
    }
    *pending = std::move(copy);
    copy = PendingWrite{};
    return 0;
}
