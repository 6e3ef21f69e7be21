// What the POSIX platform files share about file status; never included above src/platform.
#pragma once

#include "platform/platform.h"

#include <sys/stat.h>

// Fills identity from a status record.
void identity_from_stat(const struct stat& st, FileIdentity* identity);

// Takes fd, just returned by an open (or -1 with errno set), into file with its
// size, kind and identity; closes it on failure. 0 or errno.
int open_file_fill(int fd, OpenFile* file);
