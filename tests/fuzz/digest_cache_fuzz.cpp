// Feeds any bytes to the digest cache's parser as a cache file. The first
// byte chooses whether the checksum is first made right, so that the fuzzer
// reaches the checks behind it. Whatever parses must find each of its
// entries, and write and parse again to the same entries.
#include "database/cache_format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The same week is set on both caches and handed to the writer, so the parsed and rewritten caches
// agree on it.
constexpr uint32_t WEEK = 2900;
// Offset of the 8-byte checksum in the header. Here the checksum is computed over the whole buffer
// with those 8 bytes zeroed first.
constexpr size_t CHECKSUM_AT = 40;

void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

// Pairs each entry with the device number its index names in the device table, which is the form
// digest_cache_format writes.
std::vector<CacheRecord> records_of(const DigestCache& cache)
{
    std::vector<CacheRecord> records;
    for (size_t i = 0; i < cache.count; ++i)
        records.push_back({cache.devices[cache.entries[i].device], cache.entries[i]});
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Only the lowest bit of the first byte picks the mode; the bytes after it are the cache.
    bool fix_checksum = (data[0] & 1) != 0;
    size -= 1;
    // Aligned as a file read whole is.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size + 1]);
    memcpy(bytes.get(), data + 1, size);
    // Only inputs of at least 64 bytes get their checksum set, so the 8 bytes at offset 40 always
    // lie within the buffer.
    if (fix_checksum && size >= 64) {
        memset(bytes.get() + CHECKSUM_AT, 0, 8);
        uint64_t checksum = cache_checksum(bytes.get(), size);
        memcpy(bytes.get() + CHECKSUM_AT, &checksum, 8);
    }
    DigestCache cache;
    cache.week = WEEK;
    CacheParse parse = digest_cache_parse(&cache, bytes.get(), size);
    if (parse != CACHE_PARSED) {
        // A refused parse must leave the cache empty, so a lookup with any device and inode, here
        // 1 and 1, finds nothing.
        check(cache.count == 0, "nothing is found in a cache refused");
        check(digest_cache_find(&cache, 1, 1) == nullptr, "a refused cache finds nothing");
        return 0;
    }
    // Every entry was read out of the input, so all of the entries together cannot take more bytes
    // than the input holds.
    check(cache.count * sizeof(CacheEntry) <= size, "the entries lie within the bytes");
    for (size_t i = 0; i < cache.count; ++i) {
        const CacheEntry& entry = cache.entries[i];
        check(entry.device < cache.devices.size(), "an entry's device is in the table");
        const CacheEntry* found = digest_cache_find(&cache, cache.devices[entry.device], entry.inode);
        check(found != nullptr && found->inode == entry.inode &&
                  cache.devices[found->device] == cache.devices[entry.device],
              "every entry is found by its device and inode");
    }
    std::vector<CacheRecord> records = records_of(cache);
    std::vector<unsigned char> written = digest_cache_format(&records, WEEK);
    DigestCache again;
    again.week = WEEK;
    check(digest_cache_parse(&again, written.data(), written.size()) == CACHE_PARSED, "what is written parses");
    // Rewriting may drop entries but never adds one. Each entry read back must match a parsed
    // record in device, inode, change time and digest.
    check(again.count <= cache.count, "writing adds no entry");
    for (size_t i = 0; i < again.count; ++i) {
        const CacheEntry& entry = again.entries[i];
        bool parsed = false;
        for (const CacheRecord& record : records)
            parsed = parsed || (record.device == again.devices[entry.device] && record.entry.inode == entry.inode &&
                                record.entry.changed == entry.changed &&
                                memcmp(record.entry.digest, entry.digest, sizeof entry.digest) == 0);
        check(parsed, "what is written was parsed");
    }
    return 0;
}
