// What the Win32 platform files share; never included above src/platform.
#pragma once

#include "platform/platform.h"

#include <windows.h>

#include <string>

// <windows.h> declares a function OpenFile, which hides the record of that
// name here: these files write "struct OpenFile".

// The code an open answers when it meets a reparse point (symbolic link,
// junction) where it refuses to follow one: the system's own answer to a
// name it cannot resolve through links.
constexpr DWORD ERROR_LINK_REFUSED = ERROR_CANT_RESOLVE_FILENAME;

inline HANDLE handle_of(PlatformHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

inline PlatformHandle handle_value(HANDLE handle)
{
    return reinterpret_cast<PlatformHandle>(handle);
}

// The last error as the int the platform procedures answer.
inline int last_error()
{
    DWORD err = GetLastError();
    return err != 0 ? static_cast<int>(err) : static_cast<int>(ERROR_GEN_FAILURE);
}

// text, UTF-8 as everywhere in the program, in UTF-16 for the wide calls. A
// text that is not valid UTF-8 is read in the ANSI code page, as catalogues
// written in that code page hold their paths.
std::wstring wide_text(const char* text);
// path for the wide calls: whole, in the "\\?\" form the system passes on
// untouched, made of the working directory (for a relative path) and the
// names exactly as written, "." and ".." resolved. So files at any depth and
// names the system would otherwise rewrite ("nul", "con.txt", "trail.") are
// reached. Every path this layer hands the system goes through it.
std::wstring wide_path(const char* path);
inline std::wstring wide_path(const std::string& path)
{
    return wide_path(path.c_str());
}
// A text the wide calls answered, in UTF-8. False when it holds a surrogate
// without its partner, which no UTF-8 can carry; narrow then shows the text
// with such units written as "\uXXXX".
bool narrow_text(const wchar_t* text, std::string* narrow);

// The path of name in directory: name itself when it is absolute.
std::string path_in(const DirectoryHandle* directory, const char* name);

// A FILETIME count (100 ns steps from 1601) in nanoseconds since 1970.
inline int64_t filetime_nanoseconds(int64_t ticks)
{
    constexpr int64_t EPOCH_1970 = 116444736000000000;
    return (ticks - EPOCH_1970) * 100;
}

// The 128-bit file id in the 64 bits of an identity's inode: itself when its
// high half is zero, as every NTFS id is; else a mix of both halves (ReFS),
// which two files of one volume share with odds of 2^-64.
uint64_t file_id_folded(const FILE_ID_128& id);

// Fills identity for the open handle from what GetFileInformationByHandle
// answered, with the volume serial and file id of FILE_ID_INFO and the
// change time of FILE_BASIC_INFO where the file system gives them.
void identity_from_handle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, FileIdentity* identity);

// Fills info for the open handle and checks that it is a file of the disk:
// a reparse point answers ERROR_LINK_REFUSED, a directory, device or pipe
// ERROR_INVALID_PARAMETER. 0 or the error code.
inline int regular_file_info(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info)
{
    if (!GetFileInformationByHandle(handle, info))
        return last_error();
    if ((info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return static_cast<int>(ERROR_LINK_REFUSED);
    if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(handle) != FILE_TYPE_DISK)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    return 0;
}

// Marks the open file as in use with a shared lock that platform_file_locked
// of another run meets; reads and writes of the file are not hindered.
void mark_in_use(PlatformHandle handle);

// Like platform_exit_removal_add, for a file this process holds open without
// sharing its deletion: the handle is closed before the file is removed.
void exit_removal_hold(const std::string& path, PlatformHandle handle);

// Whether stream is one the status line's console reader shows, standard
// error and, on the same console, standard output, once they were put on its pipe.
bool console_stream(FILE* stream);
