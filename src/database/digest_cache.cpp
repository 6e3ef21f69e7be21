#include "database/cache_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

constexpr int64_t SECONDS_PER_WEEK = 7 * 24 * 3600;

std::string cache_file_path(const DigestCache* cache)
{
    return cache->directory + PATH_SEPARATOR + CACHE_FILE_NAME;
}

// Writes the run's one line about the cache, when none was written yet.
void cache_say(DigestCache* cache, const std::string& line)
{
    if (cache->said)
        return;
    cache->said = true;
    if (cache->deferred)
        cache->unsaid = line;
    else
        fputs(line.c_str(), stderr);
}

void cache_say_error(DigestCache* cache, int err)
{
    cache_say(cache, "cannot use the digest cache " + name_shown(cache_file_path(cache)) + ": " + error_reason(err) +
                         "\n");
}

void cache_say_parse(DigestCache* cache, CacheParse parse)
{
    if (parse == CACHE_DAMAGED)
        cache_say(cache, "the digest cache " + name_shown(cache_file_path(cache)) + " is damaged, it starts again\n");
    else if (parse == CACHE_OTHER_VERSION)
        cache_say(cache, "the digest cache " + name_shown(cache_file_path(cache)) +
                             " is of another version, it starts again\n");
}

// Reads and parses the cache file into cache; a missing file is an empty cache.
// 0, the error code of the read, or -1 with *parse telling what was wrong.
int cache_load(DigestCache* cache, CacheParse* parse)
{
    *parse = CACHE_PARSED;
    std::string path = cache_file_path(cache);
    int err = platform_read_whole(path.c_str(), &cache->file);
    if (err != 0)
        return platform_error_missing(err) ? 0 : err;
    *parse = digest_cache_parse(cache, cache->file.bytes, cache->file.size);
    if (*parse != CACHE_PARSED) {
        platform_file_bytes_release(&cache->file);
        return -1;
    }
    return 0;
}

void records_append(const DigestCache* cache, std::vector<CacheRecord>* records)
{
    for (size_t i = 0; i < cache->count; ++i)
        records->push_back({cache->devices[cache->entries[i].device], cache->entries[i]});
}

// Every writer holds the lock while its temporary file exists, so one met
// by the holder is left by a run that was killed.
void remove_stale_temps(const DigestCache* cache)
{
    std::vector<DirectoryEntry> entries;
    if (platform_list_directory(cache->directory.c_str(), &entries) != 0)
        return;
    std::string stem = std::string(CACHE_FILE_NAME) + ".tmp";
    for (const DirectoryEntry& entry : entries)
        if (entry.kind == ENTRY_FILE && entry.name.size() == stem.size() + 6 && entry.name.starts_with(stem))
            platform_delete((cache->directory + PATH_SEPARATOR + entry.name).c_str());
}

}  // namespace

bool digest_cache_open(DigestCache* cache)
{
    const char* setting = getenv(CACHE_VARIABLE);
    if (setting != nullptr && strcmp(setting, "off") == 0)
        return false;
    if (setting != nullptr)
        cache->directory = setting;
    else if (platform_cache_directory(&cache->directory) != 0)
        return false;
    cache->week = static_cast<uint32_t>(static_cast<int64_t>(time(nullptr)) / SECONDS_PER_WEEK);
    CacheParse parse = CACHE_PARSED;
    int err = cache_load(cache, &parse);
    if (err > 0) {
        cache_say_error(cache, err);
    } else if (err < 0) {
        cache_say_parse(cache, parse);
        cache->changed = true;  // written anew by the save
    }
    return true;
}

bool digest_cache_matches(const CacheEntry* entry, const FileIdentity& identity)
{
    return cache_entry_size(*entry) == identity.size && entry->modified == identity.modified &&
           entry->changed == identity.changed;
}

bool digest_cache_storable(const FileIdentity& identity, int64_t clock_before)
{
    if (identity.size == 0 || identity.size >= CACHE_SIZE_LIMIT || identity.changed == 0)
        return false;
    // A file system stamps times to some granularity; the times themselves
    // tell the coarsest it can be: the largest power of ten their nanoseconds
    // are a multiple of (a second when they are all zero). A change within
    // that much of the clock at reading could leave the times as they are.
    int64_t nanoseconds = identity.changed % 1000000000;
    int64_t granularity = 1;
    if (nanoseconds == 0)
        granularity = 1000000000;
    else
        while (nanoseconds % (granularity * 10) == 0)
            granularity *= 10;
    return identity.changed + granularity <= clock_before;
}

void digest_cache_met(DigestCache* cache, CacheEntry* entry)
{
    uint8_t week = static_cast<uint8_t>(cache->week);
    if (entry->seen != week) {
        entry->seen = week;
        cache->changed = true;
    }
}

void digest_cache_add(DigestCache* cache, const FileIdentity& identity, const Digest& digest)
{
    CacheEntry entry{};
    entry.inode = identity.inode;
    entry.modified = identity.modified;
    entry.changed = identity.changed;
    memcpy(entry.digest, digest.bytes, sizeof entry.digest);
    entry.size_low = static_cast<uint32_t>(identity.size);
    entry.size_high = static_cast<uint16_t>(identity.size >> 32);
    entry.seen = static_cast<uint8_t>(cache->week);
    cache->added.push_back({identity.device, entry});
}

void digest_cache_save(DigestCache* cache)
{
    if (!cache->changed && cache->added.empty())
        return;
    int err = platform_directory_make_private(cache->directory.c_str());
    if (err != 0) {
        cache_say_error(cache, err);
        return;
    }
    ScopedLock lock;
    std::string lock_path = cache->directory + PATH_SEPARATOR + CACHE_LOCK_NAME;
    err = platform_lock_take(lock_path.c_str(), true, &lock.value);
    if (err != 0) {
        cache_say_error(cache, err);
        return;
    }
    remove_stale_temps(cache);
    // Another run may have saved since this one loaded: its entries are kept.
    // What is there now, if it cannot be read, is replaced.
    DigestCache now;
    now.directory = cache->directory;
    now.week = cache->week;
    CacheParse parse = CACHE_PARSED;
    cache_load(&now, &parse);
    // The run's own entries are merged where they lie, not copied: a first
    // run has nothing else.
    std::vector<CacheRecord> records = std::move(cache->added);
    cache->added = std::vector<CacheRecord>();
    records.reserve(records.size() + now.count + cache->count);
    records_append(&now, &records);
    digest_cache_release(&now);
    records_append(cache, &records);
    std::vector<unsigned char> bytes = digest_cache_format(&records, cache->week);
    records = std::vector<CacheRecord>();
    err = platform_replace_private(cache_file_path(cache).c_str(), bytes.data(), bytes.size());
    if (err != 0)
        cache_say_error(cache, err);
}

namespace {

void save_on_thread(void* argument)
{
    digest_cache_save(static_cast<DigestCache*>(argument));
}

}  // namespace

void digest_cache_save_start(DigestCache* cache)
{
    if (!cache->changed && cache->added.empty())
        return;
    cache->deferred = true;
    cache->saver = platform_thread_start(save_on_thread, cache, 0);
    if (cache->saver == nullptr) {
        cache->deferred = false;
        digest_cache_save(cache);
    }
}

void digest_cache_save_wait(DigestCache* cache)
{
    if (cache->saver == nullptr)
        return;
    platform_thread_join(cache->saver);
    cache->saver = nullptr;
    cache->deferred = false;
    if (!cache->unsaid.empty())
        fputs(cache->unsaid.c_str(), stderr);
    cache->unsaid.clear();
}

void digest_cache_release(DigestCache* cache)
{
    digest_cache_save_wait(cache);
    platform_file_bytes_release(&cache->file);
    cache->entries = nullptr;
    cache->count = 0;
    cache->devices = std::vector<uint64_t>();
    cache->buckets = std::vector<uint32_t>();
    cache->added = std::vector<CacheRecord>();
}
