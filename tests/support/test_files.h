// Files and directories for tests: fresh temporary directories, whole files
// written and read, directory listings and permission bits.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <ftw.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Which system the tests run on, for the columns of tables that differ by system.
#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

#ifdef _WIN32
// UTF-8 text, as the tests write names, for the wide calls.
inline std::wstring wide_of(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

inline std::string utf8_of(const std::wstring& wide)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

// path (UTF-8) in the form Windows takes past MAX_PATH characters: whole,
// with backslashes, after "\\?\". Its directory is made whole by the
// system, its last name kept as written, so names the system would rewrite
// ("nul", "trail.") are made as named. Only the wide calls accept it.
inline std::wstring long_path(const std::string& path)
{
    std::wstring wide = wide_of(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    size_t cut = wide.find_last_of(L'\\');
    std::wstring directory = cut == std::wstring::npos ? L"." : cut == 0 ? L"\\" : wide.substr(0, cut);
    std::wstring name = cut == std::wstring::npos ? wide : wide.substr(cut + 1);
    if (name == L"." || name == L"..") {
        directory = wide;
        name.clear();
    }
    DWORD size = GetFullPathNameW(directory.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD got = GetFullPathNameW(directory.c_str(), size, full.data(), nullptr);
    full.resize(got < size ? got : 0);
    if (!name.empty()) {
        if (full.empty() || full.back() != L'\\')
            full += L'\\';
        full += name;
    }
    return L"\\\\?\\" + full;
}
#endif

#ifdef _WIN32
// A file or directory held open as another program holds it when it shares
// nothing: until the hold ends, every other open that reads, writes or
// deletes it is refused with ERROR_SHARING_VIOLATION (0x20), the usual
// unreadable file on Windows, as no permission bit makes one for its owner.
struct UnsharedHold {
    HANDLE handle = INVALID_HANDLE_VALUE;
    UnsharedHold() = default;
    UnsharedHold(const UnsharedHold&) = delete;
    UnsharedHold& operator=(const UnsharedHold&) = delete;
    ~UnsharedHold() { release(); }
    // False when path could not be opened so.
    bool take(const std::string& path)
    {
        release();
        handle = CreateFileW(long_path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    }
    void release()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};
#endif

// Makes one directory (rwxr-xr-x where there are permission bits). 0 or -1.
inline int dir_make(const std::string& path)
{
#ifdef _WIN32
    return CreateDirectoryW(long_path(path).c_str(), nullptr) ? 0 : -1;
#else
    return mkdir(path.c_str(), 0755);
#endif
}

// Makes a fresh directory under $TMPDIR (or /tmp) named after prefix; "" on failure.
inline std::string temp_dir_make(const char* prefix)
{
#ifdef _WIN32
    // The system's temporary folder; the name is unique among the running processes.
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH)
        return std::string();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string path = std::string(folder) + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(attempt);
        if (CreateDirectoryA(path.c_str(), nullptr))
            return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::string();
    }
    return std::string();
#else
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return std::string();
    return buffer.data();
#endif
}

// Gives back the rights a test may have taken away, then removes depth first.
inline void tree_remove(const std::string& path)
{
#ifdef _WIN32
    // Read-only files cannot be deleted: their attribute goes first. Wide
    // calls on the long form, so trees deeper than MAX_PATH go too.
    struct Remove {
        static void tree(const std::wstring& whole)
        {
            DWORD attributes = GetFileAttributesW(whole.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                SetFileAttributesW(whole.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(whole.c_str());
                return;
            }
            std::wstring pattern = whole + L"\\*";
            WIN32_FIND_DATAW data;
            HANDLE search = FindFirstFileW(pattern.c_str(), &data);
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    std::wstring name = data.cFileName;
                    if (name == L"." || name == L"..")
                        continue;
                    std::wstring child = whole + L"\\" + name;
                    SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                        tree(child);
                    else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                        RemoveDirectoryW(child.c_str());
                    else
                        DeleteFileW(child.c_str());
                } while (FindNextFileW(search, &data));
                FindClose(search);
            }
            RemoveDirectoryW(whole.c_str());
        }
    };
    Remove::tree(long_path(path));
#else
    nftw(path.c_str(), [](const char* p, const struct stat* st, int type, FTW*) {
        if (type == FTW_D || type == FTW_DNR)
            chmod(p, (st->st_mode & 07777) | S_IRWXU);
        return 0;
    }, 32, FTW_PHYS);
    nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) {
        remove(p);
        return 0;
    }, 32, FTW_DEPTH | FTW_PHYS);
#endif
}

// Makes the parent directories of path.
inline void parents_make(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        dir_make(path.substr(0, slash));
}

// Whether the tests can make symbolic links: not on Windows, where making one
// takes a privilege (and wine makes none), so cases about links skip there.
#ifdef _WIN32
constexpr bool SYMBOLIC_LINKS = false;
#else
constexpr bool SYMBOLIC_LINKS = true;
#endif

// Whether files carry permission bits a run keeps and a test can set: not on
// Windows, where wine shows the program none of a Linux disk's.
#ifdef _WIN32
constexpr bool PERMISSION_BITS = false;
#else
constexpr bool PERMISSION_BITS = true;
#endif

// Whether anything is at path, a link itself counted and not followed.
inline bool entry_exists(const std::string& path)
{
#ifdef _WIN32
    return GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
#endif
}

// Whether path is a symbolic link (on Windows, any reparse point), not followed.
inline bool symbolic_link_at(const std::string& path)
{
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

// The error codes a run prints ("error 0x%x") for a path that is not there:
// errno on POSIX, GetLastError on Windows, which tells a missing file from a
// missing directory on the way to it.
#ifdef _WIN32
constexpr const char* CODE_NO_FILE = "0x2";       // ERROR_FILE_NOT_FOUND
constexpr const char* CODE_NO_DIRECTORY = "0x3";  // ERROR_PATH_NOT_FOUND
constexpr const char* CODE_IS_DIRECTORY = "0x5";  // ERROR_ACCESS_DENIED: a directory opened as a file
constexpr const char* CODE_NOT_DIRECTORY = "0x10b";  // ERROR_DIRECTORY: a file opened as a directory
#else
constexpr const char* CODE_NO_FILE = "0x2";       // ENOENT
constexpr const char* CODE_NO_DIRECTORY = "0x2";  // ENOENT
constexpr const char* CODE_IS_DIRECTORY = "0x15"; // EISDIR
constexpr const char* CODE_NOT_DIRECTORY = "0x14";  // ENOTDIR
#endif

// What a message gives as the reason for an error code written as above:
// "error 0x2 (No such file or directory)", or with the name it was about,
// "error 0x2 (photoz: No such file or directory)". The description is asked
// of the system here (strerror, FormatMessage), not of the tool.
inline std::string reason(const char* code, const std::string& name = "")
{
    unsigned long value = strtoul(code, nullptr, 16);
    std::string description;
#ifdef _WIN32
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(value), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length > 0 && text != nullptr)
        description.assign(text, length);
    LocalFree(text);
    while (!description.empty() && strchr("\r\n .", description.back()) != nullptr)
        description.pop_back();
#else
    description = strerror(static_cast<int>(value));
#endif
    return std::string("error ") + code + " (" + (name.empty() ? "" : name + ": ") + description + ")";
}

// A path written with "/" as the tool writes it on this system: the walk joins
// names with a backslash on Windows.
inline std::string native_path(std::string path)
{
#ifdef _WIN32
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
#endif
    return path;
}

// Sets the environment variable name to value for this process and the
// programs it starts; value null removes it.
inline void environment_set(const char* name, const char* value)
{
#ifdef _WIN32
    // The system's block, which keeps an empty value; the C library's
    // _putenv would remove the variable instead.
    SetEnvironmentVariableA(name, value);
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// Makes name a second name of the file target. 0 or -1.
inline int hard_link_make(const std::string& target, const std::string& name)
{
#ifdef _WIN32
    return CreateHardLinkA(name.c_str(), target.c_str(), nullptr) ? 0 : -1;
#else
    return link(target.c_str(), name.c_str());
#endif
}

#ifdef _WIN32
// Stand-ins that let the tests compile on Windows. A test that needs a real
// symbolic link or FIFO skips there before it gets to them.
inline int symlink(const char*, const char*)
{
    return -1;
}
inline int mkfifo(const char*, int)
{
    return -1;
}
inline int link(const char* target, const char* name)
{
    return hard_link_make(target, name);
}
#endif

// Sets the modification time of path to seconds and nanoseconds since 1970. 0 or -1.
inline int file_time_set(const char* path, int64_t seconds, long nanoseconds)
{
#ifdef _WIN32
    HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    uint64_t ticks = static_cast<uint64_t>(seconds) * 10000000u + static_cast<uint64_t>(nanoseconds) / 100u +
                     116444736000000000u;
    FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    BOOL done = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return done ? 0 : -1;
#else
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    return utimensat(AT_FDCWD, path, times, 0);
#endif
}

// Renames from to to, replacing a file there (which the C library's rename
// refuses on Windows). 0 or -1.
inline int file_move_over(const char* from, const char* to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
#else
    return rename(from, to);
#endif
}

// Renames the directory from to to, in place of an empty directory there
// (which Windows does not replace). 0 or -1.
inline int directory_move_over(const char* from, const char* to)
{
#ifdef _WIN32
    RemoveDirectoryA(to);
    return MoveFileA(from, to) ? 0 : -1;
#else
    return rename(from, to);
#endif
}

// Writes a whole file, making its parent directories.
inline void file_write(const std::string& path, const std::string& content)
{
    parents_make(path);
#ifdef _WIN32
    // Through the long form, which the C library's streams do not take.
    HANDLE file = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    BOOL wrote = content.empty() || WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_TRUE(wrote && written == content.size()) << path;
#else
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    ASSERT_TRUE(file.good()) << path;
#endif
}

inline std::string file_read(const std::string& path)
{
#ifdef _WIN32
    // Through the long form, so any name is read.
    HANDLE handle = CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::string text;
    if (handle == INVALID_HANDLE_VALUE)
        return text;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0)
        text.append(chunk, got);
    CloseHandle(handle);
    return text;
#else
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
#endif
}

// The permission bits of the file path names.
inline mode_t file_mode(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The names in a directory, sorted, so that a left-over temporary file shows.
inline std::vector<std::string> directory_names(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return names;
    while (dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}
