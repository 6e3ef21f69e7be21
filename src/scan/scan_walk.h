// The two halves of a walk, kept apart so that files may be digested ahead of
// the walk: the walker lists directories and hands out steps in walk order,
// and the consumer applies each step, in that same order, once its file is
// digested. Internal to src/scan.
#pragma once

#include "scan/scan_tree.h"

#include <memory>
#include <string>
#include <vector>

// A directory of the walk, held open while the walk is inside it and while
// any of its files waits to be digested or applied; closed with the last.
struct WalkDirectory {
    ScopedDirectory handle;
    std::string path;
    VolumeTrust volume;  // filled in only when the walk has a digest cache
};

enum StepKind : uint8_t {
    STEP_FILE,       // a regular file: digested, then applied
    STEP_DIRECTORY,  // a directory was opened and listed: counted when applied
    STEP_MESSAGE,    // a directory or entry was refused: message printed when applied
};

// One step of the walk, in walk order. Everything the consumer needs travels
// in it, so applying it is the same wherever the digest was computed.
struct WalkStep {
    StepKind kind = STEP_FILE;
    std::shared_ptr<WalkDirectory> directory;  // a file's directory
    std::string name;                          // a file's name in its directory
    uint64_t inode = 0;                        // a file's inode as listed, 0 when unknown
    std::string path;                          // a file's path, for messages and logs
    std::string message;                       // a refusal's text for standard error
    FileDigest digest;                         // a file's result, once digested
};

struct WalkLevel {
    std::shared_ptr<WalkDirectory> directory;
    std::vector<DirectoryEntry> entries;
    size_t next = 0;
};

// The walker's position: one open directory per level, the deepest last.
struct Walker {
    size_t limit = SCAN_LIMIT_FULL;
    bool volumes = false;  // whether each directory's VolumeTrust is asked for
    std::vector<WalkLevel> stack;
};

// Opens and lists the starting directory path (walker->volumes set before), a link there followed. False,
// after printing why, when it cannot be walked.
bool walker_start(Walker* walker, const char* path, size_t limit);

// Fills step with the next step in walk order; false when the walk is over.
// Lists each subdirectory when it is reached; prints nothing.
bool walker_next(Walker* walker, WalkStep* step);

// The buffers the consumer reuses for comparing.
struct CompareBuffers {
    ReadBuffer first;
    ReadBuffer second;
};

// Applies a step in walk order: counters, messages, the index, the log and
// deletions. True when the step is a file that counts as digested.
bool step_apply(ScanWalk* walk, const WalkStep& step, CompareBuffers* buffers);

// On the walk's thread, as the walker hands out the file of step: takes its
// digest from the walk's cache when the cache holds the file as it is now on
// a file system it trusts (true: nothing is to be read), else notes the time
// before it is read, which tells later whether the digest may be stored.
// Prints nothing.
bool step_cache_prepare(const ScanWalk* walk, WalkStep* step);

// After a step is applied: the cache entry used is kept as met, a file read
// is added to the cache. True when the step's digest came from the cache.
bool step_cache_note(ScanWalk* walk, const WalkStep& step);

// Under -k, whether a duplicate whose recorded file was not found may be
// deleted on its digest alone: never for a record this walk wrote or whose
// file it found, nor for a relative one or one holding ".."; else only when
// the record lies on storage that is away, or --trust-digests was given.
// *where names the storage that is away.
AbsentDecision absent_record_decide(ScanWalk* walk, const DigestNode* record, std::string* where);
// Whether the record was written by this walk, for a file it read.
bool absent_record_new(const ScanWalk* walk, const DigestNode* record);
// Notes that the file of a record was found on disk by this walk.
void absent_record_found(ScanWalk* walk, const DigestNode* record);
// Counts a duplicate under a decision, keeping the first as the example.
void absent_tally(ScanWalk* walk, AbsentDecision decision, const char* copy, const char* record,
                  const std::string& where);
