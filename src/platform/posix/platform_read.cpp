#include "platform/posix/platform_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

void status_fill(const struct stat& st, OpenFile* file)
{
    file->size = static_cast<uint64_t>(st.st_size);
    file->regular = S_ISREG(st.st_mode);
    identity_from_stat(st, &file->identity);
}

// The default read-ahead covers small files; the hint would cost a call each.
void sequential_hint(const OpenFile& file)
{
    if (file.size >= (uint64_t(1) << 20))
        posix_fadvise(static_cast<int>(file.handle), 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace

int open_file_fill(int fd, OpenFile* file)
{
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    file->handle = fd;
    status_fill(st, file);
    return 0;
}

int open_read_fill(int fd, OpenFile* file)
{
    int err = open_file_fill(fd, file);
    if (err == 0)
        sequential_hint(*file);
    return err;
}

int open_bare_fill(int fd, OpenFile* file)
{
    if (fd < 0)
        return errno;
    file->handle = fd;
    file->size = SIZE_UNKNOWN;
    file->regular = true;
    file->identity = FileIdentity{};
    return 0;
}

int platform_open_file_status(OpenFile* file)
{
    struct stat st;
    if (fstat(static_cast<int>(file->handle), &st) != 0)
        return errno;
    status_fill(st, file);
    sequential_hint(*file);
    return 0;
}

int platform_open_read(const char* path, OpenFile* file)
{
    // O_NONBLOCK keeps a FIFO met by accident from blocking the open; reads of
    // regular files ignore it.
    return open_read_fill(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK), file);
}

int platform_open_read_at(const DirectoryHandle* directory, const char* name, OpenFile* file)
{
    return open_read_fill(openat(static_cast<int>(directory->handle), name, READ_OPEN_FLAGS), file);
}

int platform_open_read_bare_at(const DirectoryHandle* directory, const char* name, OpenFile* file)
{
    return open_bare_fill(openat(static_cast<int>(directory->handle), name, READ_OPEN_FLAGS), file);
}

namespace {

// Reads until capacity bytes are in, the file ends, or an error: at the file's
// position when offset is null, else at *offset. A regular file gives less than
// asked only at its end; asking again would cost a call per file to learn it.
int read_fill(OpenFile* file, const uint64_t* offset, unsigned char* buffer, size_t capacity, size_t* got)
{
    *got = 0;
    while (*got < capacity) {
        ssize_t n = offset == nullptr
                        ? read(file->handle, buffer + *got, capacity - *got)
                        : pread(file->handle, buffer + *got, capacity - *got, static_cast<off_t>(*offset + *got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        *got += static_cast<size_t>(n);
        if (file->regular && *got < capacity)
            break;
    }
    return 0;
}

}  // namespace

int platform_read(OpenFile* file, unsigned char* buffer, size_t capacity, size_t* got)
{
    return read_fill(file, nullptr, buffer, capacity, got);
}

int platform_read_at(OpenFile* file, uint64_t offset, unsigned char* buffer, size_t capacity, size_t* got)
{
    return read_fill(file, &offset, buffer, capacity, got);
}

void platform_close(OpenFile* file)
{
    if (file->handle >= 0)
        close(file->handle);
    file->handle = -1;
}
