/*
 * Opens directories as handles, by path or by name under a held parent, and lists a handle's
 * entries with name, inode and kind, sorted by entries_sort. Entries come from getdents64 on the
 * handle itself, which moves the handle's position: a handle lists once, and a second listing
 * finds the position at the end and answers no entries. platform_directory_empty works by path
 * instead and reads only until the first real entry.
 */
#include "platform/directory_listing.h"
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Takes a mode from a stat that did not follow links, so links, FIFOs, devices and sockets all
// become ENTRY_OTHER.
static EntryKind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return ENTRY_FILE;
    if (S_ISDIR(mode))
        return ENTRY_DIRECTORY;
    return ENTRY_OTHER;
}

int platform_directory_open_path(const char* path, DirectoryHandle* directory)
{
    // Here a link as the last name is followed; O_DIRECTORY still refuses anything that does not
    // end in a directory.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    directory->handle = fd;
    return 0;
}

int platform_directory_open(const DirectoryHandle* parent, const char* name, DirectoryHandle* directory)
{
    // O_NOFOLLOW makes a link named name fail instead of being followed out of the parent.
    int fd = openat(parent->handle, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    directory->handle = fd;
    return 0;
}

void platform_directory_close(DirectoryHandle* directory)
{
    // The handle is set to -1 after closing, so closing the same handle twice closes nothing the
    // second time.
    if (directory->handle >= 0)
        close(directory->handle);
    directory->handle = -1;
}

int platform_directory_list(const DirectoryHandle* directory, std::vector<DirectoryEntry>* entries)
{
    // On an error the entries read so far stay in entries, unsorted.
    entries->clear();
    // The entries are read straight from the handle, which stays open for the
    // files and subdirectories reached through it: a stream over a copy of
    // it would cost five calls more per directory.
    const int fd = static_cast<int>(directory->handle);
    // Each call fills as many whole records as fit in 32 KiB, so a directory of a few hundred
    // entries takes one call plus the one that answers 0.
    std::vector<char> buffer(size_t(32) << 10);
    for (;;) {
        ssize_t length = getdents64(fd, buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (length == 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            // d_reclen includes padding up to the next record, so stepping by it, not by the
            // name's length, lands on the next header.
            at += entry->d_reclen;
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                continue;
            DirectoryEntry item;
            item.name = entry->d_name;
            item.inode = static_cast<uint64_t>(entry->d_ino);
            // d_type is a hint some file systems leave unknown; lstat then decides.
            // Links are never followed, so a link to a directory is ENTRY_OTHER.
            switch (entry->d_type) {
            case DT_REG: item.kind = ENTRY_FILE; break;
            case DT_DIR: item.kind = ENTRY_DIRECTORY; break;
            case DT_UNKNOWN: {
                struct stat st;
                if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    item.kind = kind_of(st.st_mode);
                else
                    item.kind = ENTRY_OTHER;
                break;
            }
            default: item.kind = ENTRY_OTHER; break;
            }
            entries->push_back(std::move(item));
        }
    }
    // Sorted so the order no longer depends on the file system's own order of entries.
    entries_sort(entries);
    return 0;
}

int platform_list_directory(const char* path, std::vector<DirectoryEntry>* entries)
{
    return directory_list_by_path(path, entries);
}

int platform_directory_empty(const char* path, bool* empty)
{
    struct stat st;
    // stat follows links, so a link to a directory counts as that directory; a missing path is an
    // error, not empty.
    if (stat(path, &st) != 0)
        return errno;
    *empty = false;
    // Anything but a directory answers 0 with *empty false.
    if (!S_ISDIR(st.st_mode))
        return 0;
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return errno;
    *empty = true;
    for (;;) {
        // readdir's null means the end only when errno stays 0; zeroing it first tells the end,
        // answered as 0 with *empty true, from a failure.
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            int err = errno;
            closedir(dir);
            return err;
        }
        // The first name other than . and .. settles it; the rest are not read.
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            *empty = false;
            closedir(dir);
            return 0;
        }
    }
}
