#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

void lock_close(FileLock* lock)
{
    if (lock->handle >= 0)
        close(lock->handle);
    lock->handle = -1;
}

}  // namespace

int platform_lock_take(const char* path, bool wait, FileLock* lock)
{
    platform_lock_release(lock);
    for (;;) {
        // O_NONBLOCK: a FIFO in its place must not block the open; only a
        // regular file is taken for a lock file.
        int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
        if (fd < 0)
            return errno;
        lock->handle = fd;
        struct stat held;
        int err = fstat(fd, &held) != 0 ? errno : S_ISREG(held.st_mode) ? 0 : EINVAL;
        if (err != 0) {
            lock_close(lock);
            return err;
        }
        int taken;
        while ((taken = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (taken != 0) {
            err = errno;
            lock_close(lock);
            return err;
        }
        // The holder before us may have removed the file between our open
        // and our lock, and another run may have made a new one since: the
        // lock counts only on the file that is at path now.
        struct stat now;
        int found = lstat(path, &now) == 0 ? 0 : errno;
        if (found == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
            lock->path = path;
            platform_exit_removal_add(lock->path);
            return 0;
        }
        lock_close(lock);
        if (found != 0 && found != ENOENT)
            return found;
    }
}

void platform_lock_release(FileLock* lock)
{
    if (lock->handle < 0)
        return;
    // Removed while held: a run that opened this file meanwhile finds, once
    // it holds the lock, that the file is no longer at the path, and starts over.
    unlink(lock->path.c_str());
    platform_exit_removal_drop(lock->path);
    lock_close(lock);
    lock->path.clear();
}

bool platform_file_locked(const OpenFile* file)
{
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (fcntl(file->handle, F_GETLK, &range) == 0 && range.l_type != F_UNLCK)
        return true;
    // A flock lock cannot be asked about, only met: an exclusive one taken
    // and let go at once conflicts with any lock another holder has.
    if (flock(file->handle, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    flock(file->handle, LOCK_UN);
    return false;
}
