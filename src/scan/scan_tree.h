// Digesting files and walking directory trees: duplicates are found against the
// digest index, logged, and deleted on request.
#pragma once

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
};

// Digesting a file goes in three stages, so that the stages may run on
// different threads and many files be read and hashed at once: the file is
// opened, which tells its identity and size (and settles files that need no
// reading), its bytes are read in chunks, and the chunks are hashed in order.

// Opens the entry name of directory, a link in its place not followed, and
// fills result->identity. True when the file must now be read; false when the
// outcome is settled in result (failed to open, empty, one of own_files, no
// longer a regular file), the file then closed. Path names it in the message.
bool digest_open(const DirectoryHandle* directory, const char* name, const char* path,
                 const std::vector<FileIdentity>& own_files, OpenFile* file, FileDigest* result);

// One read of a file being digested: capacity bytes at offset, fewer meaning
// the end of the file. For all but the last chunk capacity is a multiple of
// 64 and the whole chunk is expected; the last asks for one byte more than
// the size left, so that a file grown since it was opened shows.
struct DigestChunk {
    unsigned char* bytes = nullptr;
    size_t capacity = 0;
    uint64_t offset = 0;
    bool last = false;
    size_t length = 0;  // bytes read
};

// Reads the chunk. False, with the outcome and message set in result, when
// the read failed or the file's length is no longer the size it was opened
// with ("file %s changed while it was read, skipped").
bool digest_read_chunk(OpenFile* file, const char* path, DigestChunk* chunk, FileDigest* result);

// The three stages in turn on one thread, with the scalar MD5: reads the
// entry name of directory in blocks and digests it. A file whose size changes
// while it is read fails.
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
