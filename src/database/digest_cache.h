// The digest cache: one per user, it maps a file's identity (device, inode,
// size, modification and change times) to the MD5 of its bytes, so that a
// file met again unchanged need not be read. It holds no paths. It is only a
// hint: whatever is wrong with it, a run ignores it (after one line on
// standard error at most) and reads every file as it would without it.
#pragma once

#include "database/digest_index.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The variable that turns the cache off ("off") or names its directory.
constexpr const char* CACHE_VARIABLE = "TARNSIFT_CACHE";
// The cache file and the lock file its writers hold, in the cache directory.
constexpr const char* CACHE_FILE_NAME = "digests";
constexpr const char* CACHE_LOCK_NAME = "digests.lock";

// Entries not met by any run for this many weeks are dropped when the cache
// is saved; past CACHE_ENTRIES_MAX entries, those met longest ago go first.
constexpr uint32_t CACHE_AGE_WEEKS_MAX = 26;
constexpr size_t CACHE_ENTRIES_MAX = 4000000;
// The cache stores no file of 2^48 bytes or more, which its size field cannot
// hold, and knows at most this many devices at a time.
constexpr uint64_t CACHE_SIZE_LIMIT = uint64_t(1) << 48;
constexpr size_t CACHE_DEVICES_MAX = 256;

// One file, 48 bytes as in memory so in the file. The week it was last met
// is written by the thread applying the walk's results while digesting
// threads read the other fields: it is a field of its own.
struct CacheEntry {
    uint64_t inode;
    int64_t modified;  // nanoseconds since 1970
    int64_t changed;   // nanoseconds since 1970
    unsigned char digest[16];
    uint32_t size_low;
    uint16_t size_high;
    uint8_t device;  // index in the cache's table of devices
    uint8_t seen;    // week last met (weeks since 1970), modulo 256
};
static_assert(sizeof(CacheEntry) == 48, "a cache entry is 48 bytes");

// An entry with the device number its index stands for.
struct CacheRecord {
    uint64_t device = 0;
    CacheEntry entry{};
};

// The cache of one run: the entries loaded, sorted by the hash of their
// device and inode and found through buckets of that hash, and those of the
// files read in this run, added when the cache is saved.
struct DigestCache {
    std::string directory;
    FileBytes file;  // the cache file as read; the entries live in it
    CacheEntry* entries = nullptr;
    size_t count = 0;
    std::vector<uint64_t> devices;  // device numbers, by index
    std::vector<uint32_t> buckets;  // first entry of each bucket, then count
    unsigned bucket_shift = 63;     // a hash's bucket is hash >> bucket_shift
    uint32_t week = 0;              // this run's week
    bool changed = false;           // an entry was met in a new week, or the file must be rewritten
    std::vector<CacheRecord> added;  // files read in this run
    bool said = false;  // the one line on standard error is written
    PlatformThread* saver = nullptr;  // the thread saving, between start and wait
    bool deferred = false;            // the line is kept in unsaid for the wait to write
    std::string unsaid;
};

// What a parse of cache bytes found.
enum CacheParse : uint8_t {
    CACHE_PARSED,
    CACHE_DAMAGED,        // truncated, checksum wrong, out of order: another file than the one written
    CACHE_OTHER_VERSION,  // a cache of another version of the program, or another machine's byte order
};

// Opens the cache for a run: off (false, nothing printed) when TARNSIFT_CACHE
// is "off" or no cache directory is known; else true with the entries of the
// cache file loaded. A cache file missing is an empty cache; one that cannot
// be read, is damaged or of another version gives one line on standard error
// and an empty cache, which the save then writes anew.
bool digest_cache_open(DigestCache* cache);

// The entry of the file with this device and inode, or null. Any number of
// threads may look up at once while nothing is added or saved.
CacheEntry* digest_cache_find(const DigestCache* cache, uint64_t device, uint64_t inode);

// Whether entry describes the file as identity shows it now: same size and
// the same times to the nanosecond.
bool digest_cache_matches(const CacheEntry* entry, const FileIdentity& identity);

// Whether a file with identity, read after the change clock showed
// clock_before, may be stored: a change made after it was read must be one
// its times show. A file whose change time is not yet behind the clock by its
// file system's granularity (git's "racily clean" case) is not stored.
bool digest_cache_storable(const FileIdentity& identity, int64_t clock_before);

// Notes that the walk used entry: it is kept as met this week.
void digest_cache_met(DigestCache* cache, CacheEntry* entry);
// Adds the digest of a file read in this run, when it is storable.
void digest_cache_add(DigestCache* cache, const FileIdentity& identity, const Digest& digest);

// Writes the cache back when it changed: under the lock of its writers, the
// file as it is now (another run may have saved since) merged with this
// run's entries, the oldest dropped, into a new file renamed over the old.
// A failure is said in one line on standard error, unless one was said
// already, and changes nothing else.
void digest_cache_save(DigestCache* cache);

// Saves as digest_cache_save does, on a thread of its own, so that a run
// writes its own files meanwhile (at once when no thread can be started).
// Nothing else may use the cache until digest_cache_save_wait, which waits
// for the save and writes the line it has to say, if any, so that the line
// comes at the same place in the run's output every time.
void digest_cache_save_start(DigestCache* cache);
void digest_cache_save_wait(DigestCache* cache);

// Frees the cache's memory (after waiting for a save still running).
void digest_cache_release(DigestCache* cache);
using ScopedCache = Scoped<DigestCache, digest_cache_release>;

// The cache file's format, apart from files, for tests and the fuzzer

// Parses size bytes (aligned for any record) as a cache file into cache,
// whose entries then live in bytes, which stay the caller's; cache->week
// must be set. A cache saved
// more than CACHE_AGE_WEEKS_MAX weeks ago parses as empty.
CacheParse digest_cache_parse(DigestCache* cache, unsigned char* bytes, size_t size);
// The cache file holding records, one per device and inode (the one changed
// last, else met last), in the order digest_cache_parse requires. Entries
// not met for CACHE_AGE_WEEKS_MAX weeks are left out, and past
// CACHE_ENTRIES_MAX those met longest ago, past CACHE_DEVICES_MAX devices
// those of the devices with fewest entries. Reorders records.
std::vector<unsigned char> digest_cache_format(std::vector<CacheRecord>* records, uint32_t week);
