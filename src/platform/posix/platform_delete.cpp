#include "platform/platform.h"
#include "platform/posix/platform_stat.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

void (*delete_hook)(void* context, DeleteStage stage, const char* private_name) = nullptr;
void* delete_hook_context = nullptr;

constexpr int PRIVATE_NAME_TRIES = 8;
// Random letters of a private name: guessing them is hopeless.
constexpr int PRIVATE_RANDOM_DIGITS = 16;

void hook_call(DeleteStage stage, const std::string& name)
{
    if (delete_hook != nullptr)
        delete_hook(delete_hook_context, stage, name.c_str());
}

// rename without replacing: a name that exists already fails with EEXIST.
int rename_noreplace(int directory, const char* from, const char* to)
{
    if (syscall(SYS_renameat2, directory, from, directory, to, RENAME_NOREPLACE) == 0)
        return 0;
    return errno;
}

// A name for name that no other file has and no other program can guess:
// name, cut where needed, then ".tarnsift-" and random hexadecimal digits.
// It stays readable, so that a file left under it is recognised.
bool private_name(const char* name, std::string* chosen)
{
    unsigned char random[PRIVATE_RANDOM_DIGITS / 2];
    if (!platform_random(random, sizeof random))
        return false;
    std::string suffix = ".tarnsift-";
    for (unsigned char byte : random) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", byte);
        suffix += hex;
    }
    *chosen = platform_name_with_suffix(name, suffix.c_str());
    return true;
}

bool same_state(const struct stat& st, const FileIdentity& identity)
{
    FileIdentity now;
    identity_from_stat(st, &now);
    return S_ISREG(st.st_mode) && now.device == identity.device && now.inode == identity.inode &&
           now.size == identity.size && now.modified == identity.modified;
}

// The deletion itself: the entry moves to a private name, is checked there
// and unlinked. Between a look at name and an unlink of name another program
// could rename a file to name; the private name is one nobody else uses, so
// the file checked is the file unlinked. A file met that is not the one
// expected goes back to name, or, when name was taken meanwhile, stays
// under the private name, which *left_as then tells.
int delete_checked(const DirectoryHandle* directory, const char* name, const FileIdentity& identity,
                   std::string* left_as)
{
    int dir = static_cast<int>(directory->handle);
    struct stat st;
    // A first look spares the renames when the file is plainly another.
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!same_state(st, identity))
        return PLATFORM_CHANGED;
    hook_call(DELETE_BEFORE_RENAME, name);
    std::string hidden;
    int err = EEXIST;
    for (int attempt = 0; err == EEXIST && attempt < PRIVATE_NAME_TRIES; ++attempt) {
        if (!private_name(name, &hidden))
            return EIO;
        err = rename_noreplace(dir, name, hidden.c_str());
    }
    if (err != 0)
        return err;
    hook_call(DELETE_BEFORE_CHECK, hidden);
    if (fstatat(dir, hidden.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;  // nobody else knows the name: not expected to happen
    if (same_state(st, identity))
        return unlinkat(dir, hidden.c_str(), 0) == 0 ? 0 : errno;
    hook_call(DELETE_BEFORE_PUT_BACK, hidden);
    if (rename_noreplace(dir, hidden.c_str(), name) == 0)
        return PLATFORM_CHANGED;
    *left_as = hidden;
    return PLATFORM_LEFT_ASIDE;
}

}  // namespace

void platform_delete_hook_set(void (*hook)(void* context, DeleteStage stage, const char* private_name),
                              void* context)
{
    delete_hook = hook;
    delete_hook_context = context;
}

int platform_delete_if_same(const DirectoryHandle* directory, const char* name, const FileIdentity& identity,
                            std::string* left_as)
{
    // The directory is the one the file was read from, held open since, so
    // renaming or swapping directories above it cannot make name reach
    // another tree; every step goes through it.
    return delete_checked(directory, name, identity, left_as);
}

int platform_open_deletable_at(const DirectoryHandle* directory, const char* name, OpenFile* file)
{
    return platform_open_read_at(directory, name, file);
}

int platform_delete_open(const DirectoryHandle* directory, const char* name, const OpenFile* file,
                         std::string* left_as)
{
    // The file as it is now must still be the file as it was opened.
    struct stat st;
    if (fstat(static_cast<int>(file->handle), &st) != 0)
        return errno;
    if (!same_state(st, file->identity))
        return PLATFORM_CHANGED;
    return delete_checked(directory, name, file->identity, left_as);
}

int platform_file_lock_try(OpenFile* file, bool exclusive)
{
    int taken;
    while ((taken = flock(static_cast<int>(file->handle), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 &&
           errno == EINTR) {
    }
    return taken == 0 ? 0 : errno;
}
