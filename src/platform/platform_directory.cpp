/*
 * Lists a directory's entries, other than . and .., with their kinds and sorted by name bytes. It
 * also reads a path's device and inode and unlinks a path. Each function returns 0 or the failing
 * call's errno value.
 */
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

static EntryKind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return ENTRY_FILE;
    if (S_ISDIR(mode))
        return ENTRY_DIRECTORY;
    return ENTRY_OTHER;
}

int platform_list_directory(const char* path, std::vector<DirectoryEntry>* entries)
{
    // Cleared first. A read error part way through returns with the entries read so far, unsorted.
    entries->clear();
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        // errno is saved before close, which may overwrite it. A failed fdopendir leaves the
        // descriptor for this code to close.
        int err = errno;
        close(fd);
        return err;
    }
    for (;;) {
        // readdir returns null both at the end and on error, and only a nonzero errno, reset here,
        // tells them apart.
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                int err = errno;
                closedir(dir);
                return err;
            }
            break;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        DirectoryEntry item;
        item.name = entry->d_name;
        // d_type is a hint some file systems leave unknown; lstat then decides.
        // Links are never followed, so a link to a directory is ENTRY_OTHER.
        switch (entry->d_type) {
        case DT_REG: item.kind = ENTRY_FILE; break;
        case DT_DIR: item.kind = ENTRY_DIRECTORY; break;
        case DT_UNKNOWN: {
            struct stat st;
            // The name is resolved relative to the directory being read, through its descriptor.
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                item.kind = kind_of(st.st_mode);
            else
                item.kind = ENTRY_OTHER;
            break;
        }
        default: item.kind = ENTRY_OTHER; break;
        }
        entries->push_back(std::move(item));
    }
    closedir(dir);
    // Byte order, so every run over the same tree meets the files in the same order.
    std::sort(entries->begin(), entries->end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        return strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return 0;
}

int platform_file_identity(const char* path, FileIdentity* identity)
{
    struct stat st;
    // stat follows symbolic links, so this identity is the target's.
    if (stat(path, &st) != 0)
        return errno;
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    return 0;
}

int platform_delete(const char* path)
{
    return unlink(path) == 0 ? 0 : errno;
}
