#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

constexpr int LINK_HOPS_MAX = 40;  // as the kernel's own limit for path lookups
constexpr size_t COPY_BUFFER_SIZE = 1u << 20;

// The files to remove if the process ends before it lets them go: temporary
// files not yet committed nor abandoned, and a lock file while its lock is
// held. A run that ends early (exit(255) on a fatal condition, or a signal
// that ends the process) removes them, so no half-written database and no
// lock file is left behind. Fixed storage: the handlers run where allocating
// is not safe.
constexpr int PENDING_MAX = 8;
char pending_names[PENDING_MAX][PATH_MAX];
volatile sig_atomic_t pending_held[PENDING_MAX];
// Taken by the threads that add, drop and look up names (the digest cache is
// saved on a thread of its own while the database is written); the handlers
// only read.
std::mutex pending_lock;
const int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT};

void pending_remove_all()
{
    for (int i = 0; i < PENDING_MAX; ++i) {
        if (pending_held[i] != 0)
            unlink(pending_names[i]);
    }
}

void pending_on_signal(int signal_number)
{
    pending_remove_all();
    // The signal is blocked while its handler runs; once it returns, the
    // default action ends the process as the signal intended.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void pending_install_handlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    atexit(pending_remove_all);
    for (int signal_number : ending_signals) {
        struct sigaction previous;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        struct sigaction action = {};
        action.sa_handler = pending_on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

bool pending_holds(const std::string& path)
{
    std::lock_guard<std::mutex> hold(pending_lock);
    for (int i = 0; i < PENDING_MAX; ++i) {
        if (pending_held[i] != 0 && path == pending_names[i])
            return true;
    }
    return false;
}

std::string directory_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Follows a chain of symbolic links to the file it finally names, so that the
// file is replaced where it lives and the links stay links. The file need not
// exist yet: a dangling link names the file to create. 0 or errno.
int resolve_target(const char* path, std::string* resolved)
{
    std::string current = path;
    for (int hop = 0; hop <= LINK_HOPS_MAX; ++hop) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            *resolved = current;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            *resolved = current;
            return 0;
        }
        // Another user's link may point anywhere the runner can write.
        if (st.st_uid != geteuid())
            return EPERM;
        std::string link(static_cast<size_t>(st.st_size) + 1 > 4096 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
        ssize_t length = readlink(current.c_str(), link.data(), link.size());
        if (length < 0)
            return errno;
        if (static_cast<size_t>(length) >= link.size())
            return ENAMETOOLONG;
        link.resize(static_cast<size_t>(length));
        if (link.empty())
            return ENOENT;
        current = link[0] == '/' ? link : directory_of(current) + "/" + link;
    }
    return ELOOP;
}

// The temporary file's name: the target's, cut where needed so that the added
// suffix still fits the file-name limit, then ".tmp" and six random characters.
std::string temp_pattern(const std::string& target)
{
    return platform_name_with_suffix(target, ".tmpXXXXXX");
}

// Starts the temporary file with the given permission bits; mode < 0 keeps
// those of the file it replaces, or gives a new file the usual 0666 less umask.
int begin_write_with_mode(const char* target, PendingWrite* write, int mode)
{
    platform_abandon_write(write);
    std::string resolved;
    int err = resolve_target(target, &resolved);
    if (err != 0)
        return err;
    // A rename would replace a file whose bits forbid writing it whenever the
    // directory is writable; a write-protected database stays as it is.
    if (faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return errno;
    std::string temp = temp_pattern(resolved);
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // In use until committed: -0 of another run leaves it alone while it is empty.
    flock(fd, LOCK_SH | LOCK_NB);
    write->handle = fd;
    write->target = resolved;
    write->temp = temp;
    platform_exit_removal_add(temp);

    struct stat old;
    bool replacing = stat(resolved.c_str(), &old) == 0;
    if (replacing && (old.st_uid != geteuid() || old.st_gid != getegid())) {
        // Keeps the owner where the rights allow it; where they do not, the
        // file becomes the writer's, as any rewrite would make it.
        int kept = fchown(fd, old.st_uid, old.st_gid);
        (void)kept;
    }
    mode_t bits;
    if (mode >= 0) {
        bits = static_cast<mode_t>(mode);
    } else if (replacing) {
        bits = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        bits = 0666 & ~mask;
    }
    if (fchmod(fd, bits) != 0) {
        err = errno;
        platform_abandon_write(write);
        return err;
    }
    return 0;
}

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool held_by_a_writer(int directory, const char* name)
{
    OpenFile file;
    file.handle = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.handle < 0)
        return false;
    bool held = platform_file_locked(&file);
    platform_close(&file);
    return held;
}

}  // namespace

int write_all(int fd, const void* bytes, size_t length)
{
    const char* next = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t written = write(fd, next, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return EIO;
        next += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

bool platform_link_foreign(const char* path)
{
    std::string resolved;
    return resolve_target(path, &resolved) == EPERM;
}

std::string platform_name_with_suffix(const std::string& path, const char* suffix)
{
    size_t slash = path.rfind('/');
    size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    size_t name_kept = std::min(path.size() - name_start, static_cast<size_t>(NAME_MAX) - strlen(suffix));
    return path.substr(0, name_start + name_kept) + suffix;
}

void platform_exit_removal_add(const std::string& path)
{
    std::lock_guard<std::mutex> hold(pending_lock);
    pending_install_handlers();
    for (int i = 0; i < PENDING_MAX; ++i) {
        if (pending_held[i] == 0 && path.size() < PATH_MAX) {
            memcpy(pending_names[i], path.c_str(), path.size() + 1);
            pending_held[i] = 1;
            return;
        }
    }
}

void platform_exit_removal_drop(const std::string& path)
{
    std::lock_guard<std::mutex> hold(pending_lock);
    for (int i = 0; i < PENDING_MAX; ++i) {
        if (pending_held[i] != 0 && path == pending_names[i]) {
            pending_held[i] = 0;
            return;
        }
    }
}

int platform_remove_stale_writes(const char* target)
{
    std::string resolved;
    int err = resolve_target(target, &resolved);
    if (err != 0)
        return err;
    // The temporary names are the pattern's stem and six letters or digits.
    std::string pattern = temp_pattern(resolved);
    std::string stem = pattern.substr(0, pattern.size() - 6);
    size_t slash = stem.rfind('/');
    std::string name_stem = slash == std::string::npos ? stem : stem.substr(slash + 1);
    DIR* listing = opendir(directory_of(resolved).c_str());
    if (listing == nullptr)
        return errno;
    int first_err = 0;
    while (const dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (strlen(name) != name_stem.size() + 6 || strncmp(name, name_stem.c_str(), name_stem.size()) != 0)
            continue;
        const char* random = name + name_stem.size();
        if (!std::all_of(random, random + 6, is_ascii_alnum))
            continue;
        // This process's own writes in progress are not stale.
        if (pending_holds(stem + random))
            continue;
        struct stat st;
        if (fstatat(dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Held locked, it is a write in progress of a run that reached the
        // database by another name, under another lock: not stale.
        if (held_by_a_writer(dirfd(listing), name))
            continue;
        if (unlinkat(dirfd(listing), name, 0) != 0 && errno != ENOENT && first_err == 0)
            first_err = errno;
    }
    closedir(listing);
    return first_err;
}

int platform_begin_write(const char* target, PendingWrite* write)
{
    return begin_write_with_mode(target, write, -1);
}

namespace {

// How much a pending write lets pile up before asking the system to start
// writing it out.
constexpr uint64_t WRITE_OUT_EVERY = 8u << 20;

// Counts bytes just written. The disk writes while the run goes on producing,
// so that the sync of the commit finds little left to wait for. Only a start:
// errors come from that sync.
void write_out_now_and_then(PendingWrite* write, size_t length)
{
    write->unflushed += length;
    if (write->unflushed >= WRITE_OUT_EVERY) {
        sync_file_range(write->handle, 0, 0, SYNC_FILE_RANGE_WRITE);
        write->unflushed = 0;
    }
}

}  // namespace

int platform_write(PendingWrite* write, const void* bytes, size_t length)
{
    if (write->handle < 0)
        return EBADF;
    int err = write_all(write->handle, bytes, length);
    if (err == 0)
        write_out_now_and_then(write, length);
    return err;
}

int platform_commit_write(PendingWrite* write)
{
    if (write->handle < 0)
        return EBADF;
    int err = 0;
    if (fsync(write->handle) != 0)
        err = errno;
    // A failed close can be a failed write of the last data.
    if (close(write->handle) != 0 && err == 0)
        err = errno;
    write->handle = -1;
    if (err == 0 && rename(write->temp.c_str(), write->target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        platform_abandon_write(write);
        return err;
    }
    platform_exit_removal_drop(write->temp);
    write->temp.clear();
    // Makes the rename itself durable. The new file is in place whatever this
    // answers, so a failure here is not reported as a failed write.
    int dir = open(directory_of(write->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

void platform_abandon_write(PendingWrite* write)
{
    if (write->handle >= 0)
        close(write->handle);
    write->handle = -1;
    if (!write->temp.empty()) {
        unlink(write->temp.c_str());
        platform_exit_removal_drop(write->temp);
    }
    write->temp.clear();
}

namespace {

// The system copies within itself where it can, sparing the bytes a trip
// through a buffer here. *copied tells whether it did; where it cannot
// (another file system, an old system) nothing is copied and the caller
// reads and writes instead. 0 or errno.
int copy_within_system(int source, PendingWrite* copy, off_t size, bool* copied)
{
    uint64_t total = 0;
    for (;;) {
        ssize_t got = copy_file_range(source, nullptr, copy->handle, nullptr, COPY_BUFFER_SIZE, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (total == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                return 0;
            return errno;
        }
        if (got == 0) {
            // Some file systems answer an end at once rather than refuse:
            // a file that had bytes is then copied the other way.
            *copied = total > 0 || size == 0;
            return 0;
        }
        total += static_cast<uint64_t>(got);
        write_out_now_and_then(copy, static_cast<size_t>(got));
    }
}

int copy_through_buffer(int source, PendingWrite* copy)
{
    auto* buffer = static_cast<unsigned char*>(malloc(COPY_BUFFER_SIZE));
    if (buffer == nullptr)
        return ENOMEM;
    int err = 0;
    while (err == 0) {
        ssize_t got = read(source, buffer, COPY_BUFFER_SIZE);
        if (got < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        if (got == 0)
            break;
        err = platform_write(copy, buffer, static_cast<size_t>(got));
    }
    free(buffer);
    return err;
}

}  // namespace

int platform_copy_file(const char* from, const char* to)
{
    ScopedWrite copy;
    int err = platform_copy_file_begin(from, to, &copy.value);
    return err != 0 ? err : platform_commit_write(&copy.value);
}

int platform_copy_file_begin(const char* from, const char* to, PendingWrite* pending)
{
    // O_NONBLOCK: a FIFO in the database's place must not block the open.
    int source = open(from, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source < 0)
        return errno;
    struct stat st;
    int err = fstat(source, &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (err != 0) {
        close(source);
        return err;
    }
    // The copy gets the permission bits of the original, so that the backup
    // of a private file is no less private.
    ScopedWrite copy;
    err = begin_write_with_mode(to, &copy.value, static_cast<int>(st.st_mode & 07777));
    bool copied = false;
    if (err == 0)
        err = copy_within_system(source, &copy.value, st.st_size, &copied);
    if (err == 0 && !copied)
        err = copy_through_buffer(source, &copy.value);
    close(source);
    if (err != 0)
        return err;
    *pending = std::move(copy.value);
    copy.value = PendingWrite{};
    return 0;
}
