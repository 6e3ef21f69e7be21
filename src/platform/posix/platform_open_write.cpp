#include "platform/platform.h"
#include "platform/posix/platform_stat.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int platform_open_write_in_place(const char* path, OpenFile* file)
{
    platform_close(file);
    // No O_TRUNC: the caller empties the file only once it knows it may.
    // O_NOFOLLOW: a link in its place fails with ELOOP instead of sending
    // the writes to whatever file the link names.
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) rather than
    // hold the run, and the lock it keeps, until one comes.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0 && errno == ENXIO)
        return PLATFORM_NOT_REGULAR;
    int err = open_file_fill(fd, file);
    if (err == 0 && !file->regular) {
        platform_close(file);
        return PLATFORM_NOT_REGULAR;
    }
    // A mark of a file in use, which -0 of another run leaves alone even
    // while it is still empty. Shared: two runs writing one log are not held up.
    if (err == 0)
        flock(fd, LOCK_SH | LOCK_NB);
    return err;
}

int platform_truncate(OpenFile* file)
{
    if (!file->regular)
        return 0;
    while (ftruncate(file->handle, 0) != 0) {
        if (errno != EINTR)
            return errno;
    }
    file->size = 0;
    return 0;
}

int platform_stream_open(OpenFile* file, FILE** stream)
{
    *stream = fdopen(file->handle, "w");
    if (*stream == nullptr)
        return errno;
    file->handle = -1;  // the stream closes it
    return 0;
}
