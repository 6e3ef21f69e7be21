#include "platform/platform.h"
#include "platform/posix/platform_stat.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

namespace {

constexpr size_t LARGE_PAGE = size_t(2) << 20;

// File systems whose inode numbers stay with their files for the files'
// lives and whose times are stamped to the nanosecond from the kernel's
// clock. FAT, exFAT, network and FUSE file systems are left out: their inode
// numbers may be made up at each mount and their times coarse or the server's.
constexpr unsigned long TRUSTED_FILE_SYSTEMS[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0xF2F52010,  // f2fs
    0x01021994,  // tmpfs
    0x2FC12FC1,  // zfs
};

}  // namespace

int platform_cache_directory(std::string* path)
{
    // The base directory must be absolute; a relative one is to be ignored.
    const char* base = getenv("XDG_CACHE_HOME");
    if (base != nullptr && base[0] == '/') {
        *path = std::string(base) + "/tarnsift";
        return 0;
    }
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return ENOENT;
    *path = std::string(home) + "/.cache/tarnsift";
    return 0;
}

int platform_volume_trust(const DirectoryHandle* directory, const VolumeTrust* parent, VolumeTrust* trust)
{
    struct stat st;
    if (fstat(static_cast<int>(directory->handle), &st) != 0)
        return errno;
    if (parent != nullptr && parent->device == static_cast<uint64_t>(st.st_dev)) {
        *trust = *parent;
        return 0;
    }
    struct statfs fs;
    if (fstatfs(static_cast<int>(directory->handle), &fs) != 0)
        return errno;
    trust->device = static_cast<uint64_t>(st.st_dev);
    trust->trusted = false;
    for (unsigned long type : TRUSTED_FILE_SYSTEMS)
        if (static_cast<unsigned long>(fs.f_type) == type)
            trust->trusted = true;
    return 0;
}

int64_t platform_change_clock()
{
    // File systems stamp times from the coarse clock (or, lately, from a
    // finer one that is never behind it): what it reads now is no later than
    // the stamp of any change still to come.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int platform_directory_make_private(const char* path)
{
    std::string whole = path;
    for (size_t slash = whole.find('/', 1); ; slash = whole.find('/', slash + 1)) {
        std::string part = slash == std::string::npos ? whole : whole.substr(0, slash);
        if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            break;
    }
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int platform_read_whole(const char* path, FileBytes* file)
{
    platform_file_bytes_release(file);
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    size_t capacity = err == 0 ? static_cast<size_t>(st.st_size) : 0;
    if (err == 0) {
        // Large pages for a large file: its pages are faulted in by the
        // dozen rather than by the thousand.
        bool large = capacity >= LARGE_PAGE;
        void* block = nullptr;
        if (posix_memalign(&block, large ? LARGE_PAGE : 64, capacity > 0 ? capacity : 1) != 0)
            err = ENOMEM;
        else if (large)
            madvise(block, capacity - capacity % LARGE_PAGE, MADV_HUGEPAGE);
        file->bytes = static_cast<unsigned char*>(block);
    }
    size_t got = 0;
    while (err == 0 && got < capacity) {
        ssize_t n = read(fd, file->bytes + got, capacity - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        else if (n == 0)
            break;
        else
            got += static_cast<size_t>(n);
    }
    close(fd);
    file->size = got;
    if (err != 0)
        platform_file_bytes_release(file);
    return err;
}

void platform_file_bytes_release(FileBytes* file)
{
    free(file->bytes);
    file->bytes = nullptr;
    file->size = 0;
}

int platform_replace_private(const char* path, const void* bytes, size_t length)
{
    std::string temp = std::string(path) + ".tmpXXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return errno;
    platform_exit_removal_add(temp);
    int err = write_all(fd, bytes, length);
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(temp.c_str(), path) != 0)
        err = errno;
    if (err != 0)
        unlink(temp.c_str());
    platform_exit_removal_drop(temp);
    return err;
}
