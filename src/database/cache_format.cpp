/*
 * Reads, looks up and writes the digest cache file: a 64-byte header, a table of 64-bit device
 * numbers, then fixed-size entries sorted by cache_key_hash of device and inode.
 * digest_cache_format keeps one entry per file within the age limit, gives table indexes to the
 * devices with most entries and checksums the whole file. digest_cache_parse checks header, sizes
 * and checksum, then builds a bucket table over the hashes' top bits, leaving the entries inside
 * the caller's buffer, where digest_cache_find scans a single bucket.
 */
#include "database/cache_format.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// The header of a cache file, followed by the device numbers and the entries.
struct CacheHeader {
    char magic[8];
    uint32_t version;
    uint32_t byte_order;  // CACHE_BYTE_ORDER as the writing machine stores it
    uint32_t entry_size;
    uint32_t device_count;
    uint64_t entry_count;
    // The whole week number; each entry keeps only the low eight bits of the week it was met in.
    uint32_t saved_week;
    uint32_t reserved;
    uint64_t checksum;  // of the whole file, this field taken as 0
    uint64_t spare[2];
};
static_assert(sizeof(CacheHeader) == 64, "the header is 64 bytes");

constexpr char CACHE_MAGIC[8] = {'t', 'a', 'r', 'n', 'c', 'a', 'c', 'h'};
constexpr uint32_t CACHE_VERSION = 1;
// Stored in the writing machine's byte order, so a file from a machine of the other order reads as
// a different number and is refused as another version.
constexpr uint32_t CACHE_BYTE_ORDER = 0x01020304;
// One bucket for about this many entries: a lookup looks at that many on
// average, and the buckets cost half a byte an entry.
constexpr size_t ENTRIES_PER_BUCKET = 8;

constexpr uint64_t PRIME_1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4Full;

uint64_t rotate_left(uint64_t value, unsigned bits)
{
    return (value << bits) | (value >> (64 - bits));
}

uint64_t word_at(const unsigned char* bytes)
{
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

// The age in weeks modulo 256: a week whose low byte is 1 and a seen of 255 give (1 - 255) mod 256
// = 2.
uint8_t age_of(uint32_t week, uint8_t seen)
{
    return static_cast<uint8_t>(week - seen);
}

}  // namespace

uint64_t cache_key_hash(uint64_t device, uint64_t inode)
{
    // The finalizer of splitmix64: every bit of both numbers reaches every bit.
    uint64_t x = inode ^ rotate_left(device * PRIME_1, 29);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t cache_checksum(const unsigned char* bytes, size_t size)
{
    // Four lanes of 8-byte words, so the multiplications of one do not wait
    // for those of another.
    uint64_t lanes[4] = {PRIME_1 + PRIME_2, PRIME_2, 0, 0 - PRIME_1};
    size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] = rotate_left(lanes[lane] + word_at(bytes + at + 8 * lane) * PRIME_2, 31) * PRIME_1;
    }
    // The lanes and the size fold into one sum, the last size mod 32 bytes are mixed in one at a
    // time, and cache_key_hash finishes it with the size; an empty buffer folds the untouched
    // lanes.
    uint64_t sum = size * PRIME_1;
    for (int lane = 0; lane < 4; ++lane)
        sum = rotate_left(sum ^ lanes[lane], 27) * PRIME_1 + PRIME_2;
    for (; at < size; ++at)
        sum = rotate_left(sum ^ (bytes[at] * PRIME_2), 11) * PRIME_1;
    return cache_key_hash(sum, size);
}

// size_high 1 and size_low 5 give 0x100000005.
uint64_t cache_entry_size(const CacheEntry& entry)
{
    return (static_cast<uint64_t>(entry.size_high) << 32) | entry.size_low;
}

CacheParse digest_cache_parse(DigestCache* cache, unsigned char* bytes, size_t size)
{
    // Made empty first, so every failing return leaves a cache that digest_cache_find turns away
    // by its zero count.
    cache->entries = nullptr;
    cache->count = 0;
    cache->devices.clear();
    cache->buckets.assign(2, 0);
    cache->bucket_shift = 63;
    CacheHeader header;
    if (size < sizeof header)
        return CACHE_DAMAGED;
    memcpy(&header, bytes, sizeof header);
    if (memcmp(header.magic, CACHE_MAGIC, sizeof header.magic) != 0)
        return CACHE_DAMAGED;
    if (header.version != CACHE_VERSION || header.byte_order != CACHE_BYTE_ORDER ||
        header.entry_size != sizeof(CacheEntry))
        return CACHE_OTHER_VERSION;
    size_t rest = size - sizeof header;
    // The counts are bounded before they are multiplied, and the rest must be exactly the device
    // table plus the entries, not a byte more or less.
    if (header.device_count > CACHE_DEVICES_MAX || header.entry_count > CACHE_ENTRIES_MAX ||
        rest != header.device_count * sizeof(uint64_t) + header.entry_count * sizeof(CacheEntry))
        return CACHE_DAMAGED;
    // The checksum was taken with its own field as 0: the field is zeroed in the buffer for the
    // computation and put back, so bytes must be writable and end as read.
    uint64_t checksum = header.checksum;
    header.checksum = 0;
    memcpy(bytes, &header, sizeof header);
    bool intact = cache_checksum(bytes, size) == checksum;
    header.checksum = checksum;
    memcpy(bytes, &header, sizeof header);
    if (!intact)
        return CACHE_DAMAGED;
    cache->devices.resize(header.device_count);
    if (header.device_count > 0)
        memcpy(cache->devices.data(), bytes + sizeof header, header.device_count * sizeof(uint64_t));
    // Every entry's week is known modulo 256 only: a cache saved longer ago
    // than the age limit holds nothing that may be kept.
    if (header.saved_week < cache->week && cache->week - header.saved_week > CACHE_AGE_WEEKS_MAX) {
        cache->devices.clear();
        return CACHE_PARSED;
    }
    size_t count = static_cast<size_t>(header.entry_count);
    // The entries are used where they lie, valid only while bytes is.
    auto* entries = reinterpret_cast<CacheEntry*>(bytes + sizeof header + header.device_count * sizeof(uint64_t));
    // The smallest count from 1 to 40 giving a bucket per ENTRIES_PER_BUCKET entries: 1000 entries
    // give 7 bits, 128 buckets, a shift of 57.
    unsigned bits = 1;
    while (bits < 40 && (size_t(1) << bits) * ENTRIES_PER_BUCKET < count)
        ++bits;
    std::vector<uint32_t> buckets((size_t(1) << bits) + 1, 0);
    unsigned shift = 64 - bits;
    // The entries are sorted by hash; each bucket starts at its first entry.
    uint64_t previous = 0;
    size_t bucket = 0;
    for (size_t i = 0; i < count; ++i) {
        const CacheEntry& entry = entries[i];
        if (entry.device >= header.device_count)
            return CACHE_DAMAGED;
        uint64_t hash = cache_key_hash(cache->devices[entry.device], entry.inode);
        // Equal hashes may repeat; a descent would break the bucket spans, so the file counts as
        // damaged.
        if (hash < previous)
            return CACHE_DAMAGED;
        previous = hash;
        // Each bucket up to this entry's own that has no start yet starts here: entries in buckets
        // 0, 0 and 2 give starts 0, 2, 2, then 3 for every later bucket.
        size_t own = static_cast<size_t>(hash >> shift);
        while (bucket <= own)
            buckets[bucket++] = static_cast<uint32_t>(i);
    }
    while (bucket < buckets.size())
        buckets[bucket++] = static_cast<uint32_t>(count);
    cache->entries = entries;
    cache->count = count;
    cache->buckets = std::move(buckets);
    cache->bucket_shift = shift;
    return CACHE_PARSED;
}

// Only the bucket the hash falls in is scanned; the entry returned points into the file's bytes,
// so a caller may change it in place.
CacheEntry* digest_cache_find(const DigestCache* cache, uint64_t device, uint64_t inode)
{
    if (cache->count == 0)
        return nullptr;
    size_t bucket = static_cast<size_t>(cache_key_hash(device, inode) >> cache->bucket_shift);
    for (uint32_t i = cache->buckets[bucket]; i < cache->buckets[bucket + 1]; ++i) {
        CacheEntry* entry = &cache->entries[i];
        if (entry->inode == inode && cache->devices[entry->device] == device)
            return entry;
    }
    return nullptr;
}

std::vector<unsigned char> digest_cache_format(std::vector<CacheRecord>* records, uint32_t week)
{
    // Each device is looked up once for a run of records of it (a walk adds
    // them so), not once for each record at each pass.
    struct DeviceCount {
        uint64_t device;
        size_t count;
        int index;  // in the file's table, -1 when left out
    };
    std::vector<DeviceCount> counts;
    std::unordered_map<uint64_t, uint32_t> slot_of;
    struct Keyed {
        uint64_t hash;
        const CacheRecord* record;
        uint32_t slot;  // in counts
    };
    std::vector<Keyed> keyed;
    keyed.reserve(records->size());
    uint32_t slot = 0;
    for (const CacheRecord& record : *records) {
        // Entries past the age limit go before anything else, so they neither count for their
        // device nor take room.
        if (age_of(week, record.entry.seen) > CACHE_AGE_WEEKS_MAX)
            continue;
        // slot still names the previous record's device, so the map is consulted only where the
        // device changes.
        if (counts.empty() || counts[slot].device != record.device) {
            auto found = slot_of.try_emplace(record.device, static_cast<uint32_t>(counts.size()));
            if (found.second)
                counts.push_back({record.device, 0, -1});
            slot = found.first->second;
        }
        keyed.push_back({cache_key_hash(record.device, record.entry.inode), &record, slot});
    }
    // One entry per file: the one whose change came last, else met last.
    std::sort(keyed.begin(), keyed.end(), [week](const Keyed& a, const Keyed& b) {
        const CacheRecord& x = *a.record;
        const CacheRecord& y = *b.record;
        if (a.hash != b.hash)
            return a.hash < b.hash;
        if (x.device != y.device)
            return x.device < y.device;
        if (x.entry.inode != y.entry.inode)
            return x.entry.inode < y.entry.inode;
        // Within one file the later change sorts first, then the smaller age, and std::unique
        // below keeps that first record.
        if (x.entry.changed != y.entry.changed)
            return x.entry.changed > y.entry.changed;
        return age_of(week, x.entry.seen) < age_of(week, y.entry.seen);
    });
    keyed.erase(std::unique(keyed.begin(), keyed.end(),
                            [](const Keyed& a, const Keyed& b) {
                                return a.hash == b.hash && a.record->device == b.record->device &&
                                       a.record->entry.inode == b.record->entry.inode;
                            }),
                keyed.end());
    // The devices with most entries get the indexes.
    for (const Keyed& k : keyed)
        counts[k.slot].count += 1;
    std::vector<DeviceCount> by_count;
    for (const DeviceCount& c : counts)
        if (c.count > 0)
            by_count.push_back(c);
    std::sort(by_count.begin(), by_count.end(), [](const DeviceCount& a, const DeviceCount& b) {
        return a.count != b.count ? a.count > b.count : a.device < b.device;
    });
    // Devices past CACHE_DEVICES_MAX keep index -1, and their entries are left out below.
    if (by_count.size() > CACHE_DEVICES_MAX)
        by_count.resize(CACHE_DEVICES_MAX);
    std::vector<uint64_t> devices;
    for (const DeviceCount& kept : by_count) {
        counts[slot_of[kept.device]].index = static_cast<int>(devices.size());
        devices.push_back(kept.device);
    }
    // Past the bound, the entries met longest ago go first.
    size_t per_age[256] = {};
    size_t kept = 0;
    for (const Keyed& k : keyed)
        if (counts[k.slot].index >= 0) {
            per_age[age_of(week, k.record->entry.seen)] += 1;
            kept += 1;
        }
    // Whole ages come off from the oldest until the rest fit: with a bound of 100 and 120 kept, 30
    // of age 3 and 90 of ages 0 to 2, ages 255 to 4 take nothing, age 3 takes 30, and oldest_kept
    // ends at 2 with 90.
    unsigned oldest_kept = 255;
    size_t newest_count = kept;
    while (newest_count > CACHE_ENTRIES_MAX && oldest_kept > 0)
        newest_count -= per_age[oldest_kept--];
    // When age 0 alone passes the bound the loop stops at 0, and room caps the writing at the
    // bound.
    size_t room = std::min(kept, CACHE_ENTRIES_MAX);

    size_t start = sizeof(CacheHeader) + devices.size() * sizeof(uint64_t);
    std::vector<unsigned char> bytes(start + room * sizeof(CacheEntry));
    if (!devices.empty())
        memcpy(bytes.data() + sizeof(CacheHeader), devices.data(), devices.size() * sizeof(uint64_t));
    uint64_t written = 0;
    // keyed is still in hash order, as the parse requires of the entries.
    for (const Keyed& k : keyed) {
        int device = counts[k.slot].index;
        if (device < 0 || age_of(week, k.record->entry.seen) > oldest_kept || written == room)
            continue;
        CacheEntry entry = k.record->entry;
        entry.device = static_cast<uint8_t>(device);
        memcpy(bytes.data() + start + written * sizeof entry, &entry, sizeof entry);
        written += 1;
    }
    bytes.resize(start + written * sizeof(CacheEntry));
    CacheHeader header{};
    memcpy(header.magic, CACHE_MAGIC, sizeof header.magic);
    header.version = CACHE_VERSION;
    header.byte_order = CACHE_BYTE_ORDER;
    header.entry_size = sizeof(CacheEntry);
    header.device_count = static_cast<uint32_t>(devices.size());
    header.entry_count = written;
    header.saved_week = week;
    memcpy(bytes.data(), &header, sizeof header);
    header.checksum = cache_checksum(bytes.data(), bytes.size());
    memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}
