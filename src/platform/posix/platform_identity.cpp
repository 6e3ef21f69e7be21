#include "platform/posix/platform_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void identity_from_stat(const struct stat& st, FileIdentity* identity)
{
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    identity->size = static_cast<uint64_t>(st.st_size);
    identity->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity->changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

int platform_file_identity(const char* path, FileIdentity* identity)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    identity_from_stat(st, identity);
    return 0;
}

int platform_open_file_identity(const OpenFile* file, FileIdentity* identity)
{
    struct stat st;
    if (fstat(file->handle, &st) != 0)
        return errno;
    identity_from_stat(st, identity);
    return 0;
}

int platform_identity_at(const DirectoryHandle* directory, const char* name, FileIdentity* identity, bool* readable)
{
    struct stat st;
    if (fstatat(directory->handle, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    identity_from_stat(st, identity);
    // Rights an open would be refused by (a file made unreadable, a group
    // left) tell nothing in the times: the system is asked as an open asks it.
    // The owner's read bit alone decides for the owner (an access list never
    // narrows it), which spares the usual case that second call.
    static const uid_t run_user = geteuid();  // a system call each time: asked once
    const bool owner_reads = st.st_uid == run_user && (st.st_mode & S_IRUSR) != 0;
    *readable = S_ISREG(st.st_mode) &&
                (owner_reads || faccessat(directory->handle, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0);
    return 0;
}

int platform_delete(const char* path)
{
    return unlink(path) == 0 ? 0 : errno;
}
