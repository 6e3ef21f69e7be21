// What listing a directory means on every system, shared by the POSIX and the
// Win32 layers; never included above src/platform.
#pragma once

#include "platform/platform.h"

#include <algorithm>
#include <cstring>

// Byte order, so every run over the same tree meets the files in the same
// order, whatever order the system's file system returns them in.
inline void entries_sort(std::vector<DirectoryEntry>* entries)
{
    std::sort(entries->begin(), entries->end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        return strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
}

// platform_list_directory of either layer: the directory opened by its path and listed.
inline int directory_list_by_path(const char* path, std::vector<DirectoryEntry>* entries)
{
    entries->clear();
    ScopedDirectory directory;
    int err = platform_directory_open_path(path, &directory.value);
    return err != 0 ? err : platform_directory_list(&directory.value, entries);
}
