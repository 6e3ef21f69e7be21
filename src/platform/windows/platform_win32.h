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

// The path of name in directory: name itself when it is absolute.
std::string path_in(const DirectoryHandle* directory, const char* name);

// Fills identity from what GetFileInformationByHandle answered.
void identity_from_info(const BY_HANDLE_FILE_INFORMATION& info, FileIdentity* identity);

// Marks the open file as in use with a shared lock that platform_file_locked
// of another run meets; reads and writes of the file are not hindered.
void mark_in_use(PlatformHandle handle);

// Like platform_exit_removal_add, for a file this process holds open without
// sharing its deletion: the handle is closed before the file is removed.
void exit_removal_hold(const std::string& path, PlatformHandle handle);
