// What the POSIX platform files share; never included above src/platform.
#pragma once

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>

// Fills identity from a status record.
void identity_from_stat(const struct stat& st, FileIdentity* identity);

// Takes fd, just returned by an open (or -1 with errno set), into file with its
// size, kind and identity; closes it on failure. 0 or errno.
int open_file_fill(int fd, OpenFile* file);

// How files are opened for reading: O_NONBLOCK keeps a FIFO met by accident
// from blocking the open; reads of regular files ignore it.
constexpr int READ_OPEN_FLAGS = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// Takes fd, opened for reading by open_file_fill's rules, into file, with the
// hint of sequential reading for a large file. 0 or errno.
int open_read_fill(int fd, OpenFile* file);
// Takes fd into file without asking its status: size SIZE_UNKNOWN. 0 or errno.
int open_bare_fill(int fd, OpenFile* file);

// Writes all length bytes to fd, retrying short writes and EINTR. 0 or errno
// (EIO for a write that writes nothing).
int write_all(int fd, const void* bytes, size_t length);
