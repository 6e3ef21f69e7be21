#include "database/database_file.h"
#include "scan/scan_walk.h"

#include <cstring>

namespace {

bool same_file(const FileIdentity& one, const FileIdentity& two)
{
    return one.device == two.device && one.inode == two.inode;
}

bool same_state(const FileIdentity& one, const FileIdentity& two)
{
    return same_file(one, two) && one.size == two.size && one.modified == two.modified;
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
    fprintf(stderr, "%s changed since it was read, kept\n", name_shown(path).c_str());
}

// What a checked deletion answered: counts and logs a deletion, says why
// nothing was deleted otherwise. True when the file was deleted.
bool deletion_done(ScanWalk* walk, const WalkStep& step, int err, const std::string& left_as, const char* failure)
{
    const char* path = step.path.c_str();
    if (err == PLATFORM_CHANGED) {
        report_changed(path);
        return false;
    }
    if (err == PLATFORM_LEFT_ASIDE) {
        std::string left = step.directory->path + PATH_SEPARATOR + left_as;
        fprintf(stderr, "%s was replaced while it was being deleted; the file found there is kept as %s\n",
                name_shown(path).c_str(), name_shown(left).c_str());
        return false;
    }
    if (err == PLATFORM_READ_ONLY) {
        fprintf(stderr, "%s is read-only, kept\n", name_shown(path).c_str());
        return false;
    }
    if (err != 0) {
        fprintf(stderr, "%s %s: %s\n", failure, name_shown(path).c_str(), error_reason(err).c_str());
        return false;
    }
    walk->counters->deleted += 1;
    walk->counters->freed_bytes += step.digest.identity.size;
    fprintf(walk->log, "deleted %s\n", path);
    return true;
}

// -0: deletes the empty file of step only while it is still the file that was read.
void empty_delete(ScanWalk* walk, const WalkStep& step)
{
    std::string left_as;
    int err = platform_delete_if_same(&step.directory->handle.value, step.name.c_str(), step.digest.identity,
                                      &left_as);
    deletion_done(walk, step, err, left_as, "unable to delete zero size");
}

// Opens the duplicate of step for its deletion, still the file that was
// digested, and locks it exclusive: another run that keeps it holds it
// shared, and one that deletes it holds it exclusive. False after a message.
bool copy_open_locked(const WalkStep& step, const char* kept, OpenFile* copy)
{
    const char* path = step.path.c_str();
    int err = platform_open_deletable_at(&step.directory->handle.value, step.name.c_str(), copy);
    // A link in its place (refused, not followed) or another file or version:
    // what was digested is gone from there.
    if (platform_error_link(err) || (err == 0 && !same_state(copy->identity, step.digest.identity))) {
        report_changed(path);
        return false;
    }
    if (err != 0) {
        fprintf(stderr, "unable to compare %s with %s: %s, kept\n", name_shown(path).c_str(), name_shown(kept).c_str(),
                error_reason(err).c_str());
        return false;
    }
    err = platform_file_lock_try(copy, true);
    if (err != 0) {
        if (platform_error_busy(err))
            fprintf(stderr, "%s is locked by another program, kept\n", name_shown(path).c_str());
        else
            fprintf(stderr, "unable to lock %s: %s, kept\n", name_shown(path).c_str(), error_reason(err).c_str());
        return false;
    }
    return true;
}

void copy_delete(ScanWalk* walk, const WalkStep& step, OpenFile* copy)
{
    if (walk->before_delete != nullptr)
        walk->before_delete(walk->before_delete_context, step.path.c_str());
    std::string left_as;
    int err = platform_delete_open(&step.directory->handle.value, step.name.c_str(), copy, &left_as);
    deletion_done(walk, step, err, left_as, "unable to delete duplicated");
}

// Deletes the duplicate of step when the kept file, found on disk, equals it
// byte for byte: equal digests alone can be forged. The kept file is locked
// shared and the copy exclusive through the comparison and the deletion, so
// that two runs deleting each other's copies at once cannot both succeed.
void duplicate_delete_compared(ScanWalk* walk, const WalkStep& step, const char* kept, CompareBuffers* buffers)
{
    const char* path = step.path.c_str();
    ScopedFile original;
    int err = platform_open_read(kept, &original.value);
    if (err != 0) {
        fprintf(stderr, "unable to compare %s with %s: %s, kept\n", name_shown(path).c_str(), name_shown(kept).c_str(),
                error_reason(err).c_str());
        return;
    }
    err = platform_file_lock_try(&original.value, false);
    if (err != 0) {
        if (platform_error_busy(err))
            fprintf(stderr, "%s is kept: its copy %s is locked by another program\n", name_shown(path).c_str(),
                    name_shown(kept).c_str());
        else
            fprintf(stderr, "unable to lock %s to compare it with %s: %s, kept\n", name_shown(kept).c_str(),
                    name_shown(path).c_str(), error_reason(err).c_str());
        return;
    }
    ScopedFile copy;
    if (!copy_open_locked(step, kept, &copy.value))
        return;
    // Told from the open files: a path looked at earlier may have reached
    // another file than the one read now, its directories renamed between.
    if (same_file(copy.value.identity, original.value.identity))
        return;
    switch (files_compare_open(&copy.value, path, &original.value, kept, &buffers->first, &buffers->second)) {
    case COMPARE_EQUAL:
        break;
    case COMPARE_DIFFERENT:
        fprintf(stderr, "%s has the digest of %s but other contents, kept\n", name_shown(path).c_str(),
                name_shown(kept).c_str());
        return;
    default:
        return;
    }
    copy_delete(walk, step, &copy.value);
}

// Deletes the duplicate of step on its digest alone, once the file read
// again at this moment still has that digest: a change written through a
// shared mapping keeps size and times, and a digest computed earlier (or
// taken from anywhere else) must not decide alone.
bool duplicate_delete_on_digest(ScanWalk* walk, const WalkStep& step, const char* kept, CompareBuffers* buffers)
{
    ScopedFile copy;
    if (!copy_open_locked(step, kept, &copy.value))
        return false;
    switch (digest_recheck(&copy.value, step.path.c_str(), step.digest.digest, &buffers->first)) {
    case RECHECK_SAME:
        break;
    case RECHECK_CHANGED:
        report_changed(step.path.c_str());
        return false;
    case RECHECK_FAILED:
        return false;
    }
    int before = walk->counters->deleted;
    copy_delete(walk, step, &copy.value);
    return walk->counters->deleted != before;
}

// A duplicate was found: under -k deletes it when that cannot lose the
// contents; without -k only tells what -k would do with a duplicate whose
// recorded file is missing. The kept file itself (same path, same device
// and inode) stays. A kept file still on disk must equal the duplicate byte
// for byte; a kept file not found leaves the digest as the only evidence,
// trusted only by the rule of absent_record_decide.
void duplicate_consider(ScanWalk* walk, const WalkStep& step, const DigestNode* found, CompareBuffers* buffers)
{
    const char* path = step.path.c_str();
    const char* kept = found->path;
    bool deleting = (walk->switches & SWITCH_DELETE_DUPLICATES) != 0;
    if (strcmp(path, kept) == 0) {
        absent_record_found(walk, found);
        return;
    }
    // A record this walk wrote names a file it read moments ago: without -k
    // nothing is compared with it, and looking it up again would cost a walk
    // of its whole path per duplicate.
    if (!deleting && absent_record_new(walk, found))
        return;
    FileIdentity kept_identity;
    int err = platform_file_identity(kept, &kept_identity);
    if (err == 0) {
        absent_record_found(walk, found);
        if (deleting && !same_file(step.digest.identity, kept_identity))
            duplicate_delete_compared(walk, step, kept, buffers);
        return;
    }
    if (!platform_error_missing(err)) {
        if (deleting)
            fprintf(stderr, "unable to find %s to compare it with %s: %s, kept\n", name_shown(kept).c_str(),
                    name_shown(path).c_str(), error_reason(err).c_str());
        return;
    }
    std::string where;
    AbsentDecision decision = absent_record_decide(walk, found, &where);
    if (decision == ABSENT_KEEP) {
        absent_tally(walk, decision, path, kept, where);
        if (deleting)
            fprintf(stderr, "%s is a copy of %s, which was not found, kept\n", name_shown(path).c_str(),
                    name_shown(kept).c_str());
        return;
    }
    if (!deleting || duplicate_delete_on_digest(walk, step, kept, buffers))
        absent_tally(walk, decision, path, kept, where);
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
    if (!walk->records_counted) {
        walk->records_loaded = walk->index->count;
        walk->records_found.assign(walk->records_loaded, false);
        walk->records_counted = true;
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
            fprintf(stderr, "file %s has zero size, ignored\n", name_shown(path).c_str());
        else if (!held_locked(step))
            empty_delete(walk, step);
        return false;
    case DIGEST_DONE:
        break;
    }
    const DigestNode* found = nullptr;
    if (walk->record_storable_only && !database_path_storable(path)) {
        found = index_find(walk->index, result.digest);
        if (found == nullptr) {
            fprintf(stderr, "the database cannot hold the path %s, file not recorded\n", name_shown(path).c_str());
            return true;
        }
    } else {
        found = index_find_or_insert(walk->index, result.digest, path);
        if (found == nullptr)
            return true;
    }
    walk->counters->duplicates += 1;
    walk->counters->duplicate_bytes += result.identity.size;
    fprintf(walk->log, "%s is a duplicate of %s\n", path, found->path);
    duplicate_consider(walk, step, found, buffers);
    return true;
}
