#include "database/database_file.h"
#include "scan/scan_walk.h"

#include <cstring>

namespace {

bool same_file(const FileIdentity& one, const FileIdentity& two)
{
    return one.device == two.device && one.inode == two.inode;
}

bool identity_listed(const std::vector<FileIdentity>& list, const FileIdentity& identity)
{
    for (const FileIdentity& known : list)
        if (same_file(known, identity))
            return true;
    return false;
}

// True when the directory at path is one the walk has deleted files from, or
// cannot be told apart from one.
bool deleted_from(const ScanWalk* walk, const char* path)
{
    FileIdentity directory;
    return platform_file_identity(path, &directory) != 0 || identity_listed(walk->deleted_from, directory);
}

// True when the absolute path kept lies on a disk that is not here: the
// deepest of its directories that exists is the root or empty, as the mount
// point of a disk that is not mounted is. Anything else (a relative record, a
// directory with files in it, one that cannot be looked into) may mean the
// kept file was renamed or moved, or was reached through a link that is gone,
// and that the file walked is its only copy.
bool recorded_elsewhere(const ScanWalk* walk, const char* kept)
{
    size_t root = platform_path_root_length(kept);
    if (root == 0)
        return false;
    std::string ancestor = kept;
    for (;;) {
        // The last name cut off, with the separators on either side of it.
        size_t end = ancestor.size();
        while (end > root && platform_path_separator(ancestor[end - 1]))
            --end;
        while (end > root && !platform_path_separator(ancestor[end - 1]))
            --end;
        while (end > root && platform_path_separator(ancestor[end - 1]))
            --end;
        if (end <= root)
            return true;  // the root itself
        ancestor.resize(end);
        bool empty = false;
        int err = platform_directory_empty(ancestor.c_str(), &empty);
        if (err == 0)
            return empty && !deleted_from(walk, ancestor.c_str());
        if (!platform_error_missing(err))
            return false;
    }
}

// True when another process holds a lock on the empty file of step: it is
// a lock file in use (another run's, or another program's), and deleting it
// would let a second holder in beside the first.
bool held_locked(const WalkStep& step)
{
    ScopedFile file;
    return platform_open_read_at(&step.directory->handle.value, step.name.c_str(), &file.value) == 0 &&
           platform_file_locked(&file.value);
}

void report_changed(const char* path)
{
    fprintf(stderr, "%s changed since it was read, kept\n", path);
}

// Deletes the file of step only while it is still the file that was digested.
void file_delete(ScanWalk* walk, const WalkStep& step, const char* failure_format)
{
    const char* path = step.path.c_str();
    int err = platform_delete_if_same(&step.directory->handle.value, step.name.c_str(), step.digest.identity);
    if (err == PLATFORM_CHANGED) {
        report_changed(path);
        return;
    }
    if (err != 0) {
        fprintf(stderr, failure_format, path, static_cast<unsigned>(err));
        return;
    }
    walk->counters->deleted += 1;
    // The directory may now be empty because of this run, which a later
    // record of a file moved out of it must not take for an absent disk.
    // Files of one directory are applied one after another, so looking at the
    // last one listed keeps the list short without a search per deletion.
    FileIdentity directory;
    if (platform_file_identity(step.directory->path.c_str(), &directory) == 0 &&
        (walk->deleted_from.empty() || !same_file(walk->deleted_from.back(), directory)))
        walk->deleted_from.push_back(directory);
}

// True when the file of step, whose digest came from the cache, still has
// that digest read afresh and is still the file looked at. Says why not
// when it has not.
bool digest_confirmed(const ScanWalk* walk, const WalkStep& step, CompareBuffers* buffers)
{
    FileDigest fresh;
    digest_file(&step.directory->handle.value, step.name.c_str(), step.path.c_str(), walk->own_files,
                &buffers->first, &fresh);
    if (fresh.outcome == DIGEST_FAILED) {
        fputs(fresh.message.c_str(), stderr);
        return false;
    }
    const FileIdentity& read = fresh.identity;
    const FileIdentity& seen = step.digest.identity;
    if (fresh.outcome != DIGEST_DONE || read.device != seen.device || read.inode != seen.inode ||
        read.size != seen.size || read.modified != seen.modified ||
        memcmp(fresh.digest.bytes, step.digest.digest.bytes, sizeof fresh.digest.bytes) != 0) {
        report_changed(step.path.c_str());
        return false;
    }
    return true;
}

// Under -k: deletes the duplicate only when that cannot lose the contents.
// The kept file itself (same path, same device and inode) stays; a kept file
// still on disk must equal the duplicate byte for byte, since equal digests
// alone can be forged. A kept file not found leaves the digest as the only
// evidence, trusted only for a record of a disk that is not here.
void duplicate_delete(ScanWalk* walk, const WalkStep& step, const char* kept, CompareBuffers* buffers)
{
    const char* path = step.path.c_str();
    if (strcmp(path, kept) == 0)
        return;
    FileIdentity kept_identity;
    int err = platform_file_identity(kept, &kept_identity);
    if (err == 0) {
        if (same_file(step.digest.identity, kept_identity))
            return;
        CompareOutcome outcome = files_compare(&step.directory->handle.value, step.name.c_str(), path,
                                               step.digest.identity, kept, &buffers->first, &buffers->second);
        if (outcome == COMPARE_FAILED || outcome == COMPARE_SAME)
            return;
        if (outcome == COMPARE_CHANGED) {
            report_changed(path);
            return;
        }
        if (outcome == COMPARE_DIFFERENT) {
            fprintf(stderr, "%s has the digest of %s but other contents, kept\n", path, kept);
            return;
        }
    } else if (!platform_error_missing(err)) {
        fprintf(stderr, "unable to find %s to compare it with %s: error 0x%x, kept\n", kept, path,
                static_cast<unsigned>(err));
        return;
    } else if (!recorded_elsewhere(walk, kept)) {
        fprintf(stderr, "%s is a copy of %s, which was not found, kept\n", path, kept);
        return;
    } else if (step.digest.cached != nullptr && !digest_confirmed(walk, step, buffers)) {
        return;  // the digest alone decides here: one from the cache is read again first
    }
    file_delete(walk, step, "unable to delete duplicated %s: error 0x%x\n");
}

}  // namespace

bool step_apply(ScanWalk* walk, const WalkStep& step, CompareBuffers* buffers)
{
    switch (step.kind) {
    case STEP_DIRECTORY:
        walk->counters->directories += 1;
        return false;
    case STEP_MESSAGE:
        fputs(step.message.c_str(), stderr);
        return false;
    case STEP_FILE:
        break;
    }
    const char* path = step.path.c_str();
    if (walk->before_apply != nullptr)
        walk->before_apply(walk->before_apply_context, path);
    const FileDigest& result = step.digest;
    switch (result.outcome) {
    case DIGEST_OWN_FILE:
    case DIGEST_SKIPPED:
        return false;
    case DIGEST_FAILED:
        fputs(result.message.c_str(), stderr);
        return false;
    case DIGEST_EMPTY:
        if ((walk->switches & SWITCH_DELETE_EMPTY) == 0)
            fprintf(stderr, "file %s has zero size, ignored\n", path);
        else if (!held_locked(step))
            file_delete(walk, step, "unable to delete zero size %s: error 0x%x\n");
        return false;
    case DIGEST_DONE:
        break;
    }
    const DigestNode* found = nullptr;
    if (walk->record_storable_only && !database_path_storable(path)) {
        found = index_find(walk->index, result.digest);
        if (found == nullptr) {
            fprintf(stderr, "the database cannot hold the path %s, file not recorded\n", path);
            return true;
        }
    } else {
        found = index_find_or_insert(walk->index, result.digest, path);
        if (found == nullptr)
            return true;
    }
    walk->counters->duplicates += 1;
    fprintf(walk->log, "%s is a duplicate of %s\n", path, found->path);
    if ((walk->switches & SWITCH_DELETE_DUPLICATES) != 0)
        duplicate_delete(walk, step, found->path, buffers);
    return true;
}
