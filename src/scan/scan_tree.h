// Digesting files and walking directory trees: duplicates are found against the
// digest index, logged, and deleted on request.
#pragma once

#include "database/digest_cache.h"
#include "database/digest_index.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Switch bits of the command line, handed to the commands as a signed integer.
enum SwitchBit : uint8_t {
    SWITCH_DATABASE = 1,           // -d
    SWITCH_DELETE_DUPLICATES = 2,  // -k
    SWITCH_DELETE_EMPTY = 4,       // -0
};

// Counters of one command run, shared by every level of the walk.
struct ScanCounters {
    int32_t duplicates = 0;
    int32_t deleted = 0;
    int32_t directories = 0;
};

// Digesting one file

// The block buffer a walk reuses for every file it reads.
constexpr size_t READ_BLOCK_SIZE = size_t(1) << 20;
struct ReadBuffer {
    std::unique_ptr<unsigned char[]> bytes;  // READ_BLOCK_SIZE bytes, made on first use
};

enum DigestOutcome : uint8_t {
    DIGEST_DONE,      // digest holds the MD5 of the whole file
    DIGEST_EMPTY,     // the file's size is 0; it was not read
    DIGEST_FAILED,    // message says why; the file is skipped
    DIGEST_OWN_FILE,  // one of the files the run writes itself; skipped silently
    DIGEST_SKIPPED,   // no longer a regular file (a FIFO, say); skipped silently
};

// What digesting one file yields. Nothing is printed while digesting, so files
// may be digested ahead of the walk; the message is printed when the result is
// applied, in walk order.
struct FileDigest {
    DigestOutcome outcome = DIGEST_FAILED;
    Digest digest;
    FileIdentity identity;  // the file that was opened, as it was then
    std::string message;    // for standard error, set when the outcome is DIGEST_FAILED
    CacheEntry* cached = nullptr;  // the cache entry the digest came from, the file not read
    bool storable = false;         // read on a file system the cache trusts, and not changed of late
};

// Reads the entry name of directory in blocks and digests it; a link in its
// place is not followed. Path names the file in the message. A file that is
// one of own_files is not read. A file whose size changes while it is read fails.
void digest_file(const DirectoryHandle* directory, const char* name, const char* path,
                 const std::vector<FileIdentity>& own_files, ReadBuffer* buffer, FileDigest* result);

// Comparing two files

enum CompareOutcome : uint8_t {
    COMPARE_EQUAL,
    COMPARE_DIFFERENT,
    COMPARE_FAILED,   // one of the files could not be read; the message was printed
    COMPARE_CHANGED,  // the first file is no longer the one expected; nothing printed
    COMPARE_SAME,     // both paths reached one file; nothing printed
};

// Compares the entry name of directory, whose path is first, byte for byte
// with the file at the path second, once the entry is found to be still the
// file expected (same identity, no link in its place) and second is found to
// be another file, both told from the files opened. When one cannot be read
// prints "unable to compare FIRST with SECOND: error 0x%x, kept" (the caller keeps FIRST).
CompareOutcome files_compare(const DirectoryHandle* directory, const char* name, const char* first,
                             const FileIdentity& expected, const char* second, ReadBuffer* first_buffer,
                             ReadBuffer* second_buffer);

// Walking a tree

// A directory path of length L is refused when L + 5 exceeds the limit.
constexpr size_t SCAN_LIMIT_FULL = 1023;   // -c and -a
constexpr size_t SCAN_LIMIT_SHORT = 260;   // -v
// Entry paths that would not fit a path buffer of 1024 characters are skipped.
constexpr size_t SCAN_PATH_MAX = 1023;

// Threads that digest files

constexpr const char* SCAN_THREADS_VARIABLE = "TARNSIFT_THREADS";
constexpr int SCAN_THREADS_MAX = 256;

// The number of threads a walk digests files on: TARNSIFT_THREADS when it is
// set, else the CPUs the process may run on (at most 256). False, after
// "TARNSIFT_THREADS must be a whole number from 1 to 256, not "<text>"" on
// standard error, when the variable holds anything else.
bool scan_threads_choose(int* threads);

// One walk's settings and the state it shares with its command.
struct ScanWalk {
    FILE* log = nullptr;             // receives the duplicate lines
    int switches = 0;                // SwitchBit values
    size_t limit = SCAN_LIMIT_FULL;  // SCAN_LIMIT_FULL or SCAN_LIMIT_SHORT
    // Under -c and -a a path that the database cannot hold ("*" in it, leading
    // white space) is never recorded in the index; -v records every file.
    bool record_storable_only = true;
    ScanCounters* counters = nullptr;
    DigestIndex* index = nullptr;
    std::vector<FileIdentity> own_files;  // the run's own files: never digested or deleted
    // Directories this walk deleted files from: one it emptied itself is no
    // sign of a disk that is not mounted.
    std::vector<FileIdentity> deleted_from;
    // Threads digesting files, the walk's own included; 1 digests each file in
    // turn on the walk's thread. Every effect is applied on the walk's thread
    // in walk order whatever the count, so the outputs do not depend on it.
    int threads = 1;
    // Digests of files met before, or null when the cache is off. A digest
    // from it is used as one read; a deletion resting on it reads the file.
    DigestCache* cache = nullptr;
    // For tests: called with the file's path after its digest is computed and
    // just before the result is applied, the window in which another process
    // may change the file.
    void (*before_apply)(void* context, const char* path) = nullptr;
    void* before_apply_context = nullptr;
};

struct ScanResult {
    int files = 0;        // files digested in the whole tree
    bool listed = false;  // the starting directory could be listed
};

// Walks the tree at path depth first, entries in byte order, digesting every
// regular file and offering it to the index; duplicates go to the log and are
// deleted under -k, empty files are reported or deleted under -0. Symbolic
// links, FIFOs, sockets and devices are skipped. The tree is walked through
// directory descriptors, path only opening the start, and a file is deleted
// only while it is still the one that was read. Per-file and per-directory
// failures are reported on standard error and the walk goes on.
ScanResult scan_tree(ScanWalk* walk, const char* path);
