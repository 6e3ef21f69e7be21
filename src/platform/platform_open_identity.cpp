/*
 * Reads the device and inode of an already open file through its descriptor, returning 0 or
 * fstat's errno value.
 */
#include "platform/platform.h"

#include <sys/stat.h>

#include <cerrno>

int platform_open_file_identity(const OpenFile* file, FileIdentity* identity)
{
    struct stat st;
    if (fstat(file->fd, &st) != 0)
        return errno;
    identity->device = static_cast<uint64_t>(st.st_dev);
    identity->inode = static_cast<uint64_t>(st.st_ino);
    return 0;
}
