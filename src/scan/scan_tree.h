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
    // --trust-digests: under -k a duplicate whose recorded file is not on this
    // machine is deleted on its digest alone.
    SWITCH_TRUST_DIGESTS = 8,
};

// Counters of one command run, shared by every level of the walk.
struct ScanCounters {
    int32_t duplicates = 0;
    int32_t deleted = 0;
    int32_t directories = 0;
    uint64_t duplicate_bytes = 0;  // the bytes the duplicates take, deleted or not
    uint64_t freed_bytes = 0;      // the bytes of the files deleted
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
    int64_t read_after = 0;        // the change clock before the file was opened; 0: not to be stored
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
// The same for an open already made, which ended with err (0 or errno).
bool digest_opened(int err, const char* path, const std::vector<FileIdentity>& own_files, OpenFile* file,
                   FileDigest* result);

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
// The same for a read already made into the chunk, which ended with err (0 or
// errno) and got bytes.
bool digest_chunk_read(int err, size_t got, const char* path, DigestChunk* chunk, FileDigest* result);

// A file opened bare (platform_open_read_bare_at) is read with its size
// unknown: its first chunk asks for a whole chunk. This judges that read,
// which ended with err and got bytes. Fewer bytes are the whole file: the
// chunk becomes the last one, file->size the bytes read, and no bytes an
// empty file. A whole chunk means more to read: the file's status is asked
// into *file now and judged as an open is, with the chunk to be whole. True
// when the chunk is to be hashed; false with the outcome settled in result.
bool digest_first_chunk_read(int err, size_t got, const char* path, const std::vector<FileIdentity>& own_files,
                             OpenFile* file, DigestChunk* chunk, FileDigest* result);
// For a file opened bare, its status asked (err 0 or errno) and judged as an
// open is. True when the file is to be read.
bool digest_status_judge(int err, const char* path, const std::vector<FileIdentity>& own_files,
                         const OpenFile& file, FileDigest* result);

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
// prints "unable to compare FIRST with SECOND: error 0x.. (reason), kept" (the caller keeps FIRST).
CompareOutcome files_compare(const DirectoryHandle* directory, const char* name, const char* first,
                             const FileIdentity& expected, const char* second, ReadBuffer* first_buffer,
                             ReadBuffer* second_buffer);

// Compares two open files byte for byte from where each is, whose paths
// first and second name them in the message. When one cannot be read prints
// "unable to compare FIRST with SECOND: error 0x.. (reason), kept" and answers COMPARE_FAILED.
CompareOutcome files_compare_open(OpenFile* one, const char* first, OpenFile* two, const char* second,
                                  ReadBuffer* first_buffer, ReadBuffer* second_buffer);

// Reading a file again before it is deleted

enum RecheckOutcome : uint8_t {
    RECHECK_SAME,     // the bytes still have the digest expected
    RECHECK_CHANGED,  // they have another; nothing printed
    RECHECK_FAILED,   // the file could not be read; the message was printed
};

// Reads the open file from its start and tells whether its bytes, as they are
// now, still have the digest expected. Every deletion that rests on a digest
// without a byte comparison calls it at the last moment, whatever computed
// the digest before (a read earlier in the run, a record, a cache), so that
// a digest never decides a deletion alone. When the file cannot be read
// prints "unable to read file PATH: error 0x.. (reason), kept".
RecheckOutcome digest_recheck(OpenFile* file, const char* path, const Digest& expected, ReadBuffer* buffer);

// Duplicates whose recorded file is missing

// What -k does with a duplicate whose recorded file was not found: keeps it,
// or deletes it on its digest alone for one of the reasons after the first.
enum AbsentDecision : uint8_t {
    ABSENT_KEEP,         // nothing shows that the recorded file is away: the record may be stale
    ABSENT_NOT_MOUNTED,  // its disk, in the file-system table, is not mounted
    ABSENT_LABEL_GONE,   // its removable disk is not attached
    ABSENT_NO_VOLUME,    // its drive or network share has no volume
    ABSENT_TRUSTED,      // --trust-digests
    ABSENT_KINDS,
};

// How many duplicates met one decision, and the first of them.
struct AbsentTally {
    int count = 0;
    std::string copy;    // the duplicate
    std::string record;  // the path recorded for its contents
    std::string where;   // the mount point, removable disk or drive that is away
};

// The record path with repeated separators and "." names taken out, as the
// system reads it; false for a relative path and for one holding "..", whose
// meaning depends on links along the way.
bool record_path_normal(const char* path, std::string* normal);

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
    FILE* log = nullptr;             // receives the duplicate lines and the deletions
    int switches = 0;                // SwitchBit values
    size_t limit = SCAN_LIMIT_FULL;  // SCAN_LIMIT_FULL or SCAN_LIMIT_SHORT
    // Under -c and -a a path that the database cannot hold ("*" in it, leading
    // white space) is never recorded in the index; -v records every file.
    bool record_storable_only = true;
    ScanCounters* counters = nullptr;
    DigestIndex* index = nullptr;
    std::vector<FileIdentity> own_files;  // the run's own files: never digested or deleted
    // Records of the index numbered from this on were written by this walk;
    // taken from the index when the first step is applied.
    uint32_t records_loaded = 0;
    bool records_counted = false;
    // Loaded records whose file this walk found on disk, by node number: its
    // absence later is no sign of a disk that is away.
    std::vector<bool> records_found;
    // Duplicates whose recorded file was missing, by what -k does (or did) with them.
    AbsentTally absent[ABSENT_KINDS];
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
    // For tests: called with the file's path once a duplicate is about to be
    // deleted, its locks held and its contents checked.
    void (*before_delete)(void* context, const char* path) = nullptr;
    void* before_delete_context = nullptr;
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

// After a walk: one line on standard error per kind of decision on
// duplicates whose recorded file was missing, saying how many -k keeps as
// stale and how many it deletes on the digest alone and why (or, under -k,
// kept and deleted), each naming one of them.
void scan_report_absent(const ScanWalk* walk);
