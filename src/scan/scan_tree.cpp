#include "scan/scan_tree.h"

#include "database/database_file.h"
#include "scan/recorded_path.h"

#include <cerrno>
#include <cstring>

namespace {

// One directory of the walk: its path and the entries not yet visited.
struct WalkLevel {
    std::string path;
    std::vector<DirectoryEntry> entries;
    size_t next = 0;
};

// The buffers a walk reuses: one for digesting, two for comparing.
struct WalkBuffers {
    ReadBuffer digest;
    ReadBuffer compare_first;
    ReadBuffer compare_second;
};

void report_too_long()
{
    fputs("the path has exceeded the max length\n", stderr);
    fputs("results won't be reliable\n", stderr);
}

// Lists the directory of level, or reports why it cannot be walked.
bool level_open(ScanWalk* walk, WalkLevel* level)
{
    if (level->path.size() + 5 > walk->limit) {
        report_too_long();
        return false;
    }
    int err = platform_list_directory(level->path.c_str(), &level->entries);
    if (err != 0) {
        fprintf(stderr, "failed to scan the path: error 0x%x\n", static_cast<unsigned>(err));
        return false;
    }
    walk->counters->directories += 1;
    return true;
}

bool same_file(const FileIdentity& one, const FileIdentity& two)
{
    return one.device == two.device && one.inode == two.inode;
}

// The directory part of a recorded path: "." for a bare name.
std::string directory_of(const char* path)
{
    const char* slash = strrchr(path, '/');
    if (slash == nullptr)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

// The kept file is not where it was recorded. Its digest alone may decide only
// when the record describes another disk or machine. Its directory still here
// means a stale record (the file was moved or deleted since) and no proof of
// another copy; a relative record may name the very file at path from the
// working directory it was made in. True when the digest may decide; else says
// on standard error why path stays.
bool kept_on_another_disk(const char* path, const char* kept)
{
    FileIdentity directory;
    if (platform_file_identity(directory_of(kept).c_str(), &directory) == 0) {
        fprintf(stderr, "%s is a copy of %s, which is no longer in its directory, kept\n", path, kept);
        return false;
    }
    if (kept[0] != '/' && path_may_be_recorded(path, kept)) {
        fprintf(stderr, "%s may be the file recorded as %s, kept\n", path, kept);
        return false;
    }
    return true;
}

// Under -k: deletes the duplicate at path only when that cannot lose the
// contents. The kept file itself (same path, same device and inode) stays; a
// kept file still on disk must equal the duplicate byte for byte, since equal
// digests alone can be forged. A kept file absent from this disk leaves the
// digest as the only evidence.
void duplicate_delete(ScanWalk* walk, const char* path, const FileIdentity& identity, const char* kept,
                      WalkBuffers* buffers)
{
    if (strcmp(path, kept) == 0)
        return;
    FileIdentity kept_identity;
    int err = platform_file_identity(kept, &kept_identity);
    if (err == 0) {
        if (same_file(identity, kept_identity))
            return;
        CompareOutcome outcome = files_compare(path, kept, &buffers->compare_first, &buffers->compare_second);
        if (outcome == COMPARE_FAILED)
            return;
        if (outcome == COMPARE_DIFFERENT) {
            fprintf(stderr, "%s has the digest of %s but other contents, kept\n", path, kept);
            return;
        }
    } else if (err != ENOENT && err != ENOTDIR) {
        fprintf(stderr, "unable to find %s to compare it with %s: error 0x%x, kept\n", kept, path,
                static_cast<unsigned>(err));
        return;
    } else if (!kept_on_another_disk(path, kept)) {
        return;
    }
    err = platform_delete(path);
    if (err != 0) {
        fprintf(stderr, "unable to delete duplicated %s: error 0x%x\n", path, static_cast<unsigned>(err));
        return;
    }
    walk->counters->deleted += 1;
}

// Applies the result of digesting the file at path: messages, the index, the
// log, deletions and counters. Results are applied in walk order, whenever
// they were computed. True when the file counts as digested.
bool digest_apply(ScanWalk* walk, const char* path, const FileDigest& result, WalkBuffers* buffers)
{
    switch (result.outcome) {
    case DIGEST_OWN_FILE:
    case DIGEST_SKIPPED:
        return false;
    case DIGEST_FAILED:
        fputs(result.message.c_str(), stderr);
        return false;
    case DIGEST_EMPTY:
        if ((walk->switches & SWITCH_DELETE_EMPTY) == 0) {
            fprintf(stderr, "file %s has zero size, ignored\n", path);
        } else if (int err = platform_delete(path); err != 0) {
            fprintf(stderr, "unable to delete zero size %s: error 0x%x\n", path, static_cast<unsigned>(err));
        } else {
            walk->counters->deleted += 1;
        }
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
        duplicate_delete(walk, path, result.identity, found->path, buffers);
    return true;
}

}  // namespace

ScanResult scan_tree(ScanWalk* walk, const char* path)
{
    ScanResult result;
    std::vector<WalkLevel> stack(1);
    stack.back().path = path;
    if (!level_open(walk, &stack.back()))
        return result;
    result.listed = true;
    WalkBuffers buffers;
    FileDigest digest;
    while (!stack.empty()) {
        WalkLevel& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirectoryEntry& entry = level.entries[level.next++];
        if (entry.kind == ENTRY_OTHER)
            continue;
        // The separator is always added, even after a path that ends with one.
        std::string entry_path = level.path + "/" + entry.name;
        if (entry_path.size() > SCAN_PATH_MAX) {
            report_too_long();
            continue;
        }
        if (entry.kind == ENTRY_DIRECTORY) {
            // A subdirectory is walked at once, before the entries after it.
            WalkLevel child;
            child.path = std::move(entry_path);
            if (level_open(walk, &child))
                stack.push_back(std::move(child));
            continue;
        }
        digest_file(entry_path.c_str(), walk->own_files, &buffers.digest, &digest);
        if (digest_apply(walk, entry_path.c_str(), digest, &buffers))
            result.files += 1;
    }
    return result;
}
