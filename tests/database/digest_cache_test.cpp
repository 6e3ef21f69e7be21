// The digest cache's file: what is written is found again, one entry per
// file, old entries dropped, and any damage refused rather than trusted.
#include "database/digest_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Tests the digest cache's file round trip. Records built by record_of are turned into bytes by
// digest_cache_format, copied by parse_into into a fresh buffer and read back by
// digest_cache_parse into a DigestCache. digest_cache_find then looks them up, and
// digest_cache_matches compares them against a FileIdentity rebuilt from the same record. The
// cache's week must be set before each parse, because entries' seen weeks are judged against it.
// Other cases cover duplicates, age limits, the device bound, damaged bytes, and which file
// identities may be stored at all.
constexpr uint32_t WEEK = 2900;

// Every field comes from the arguments, so records with different keys differ. Device 1, inode 2
// gives size_low 7 and size_high 1. The default seen is WEEK cut to 8 bits: 2900 mod 256 = 84.
CacheRecord record_of(uint64_t device, uint64_t inode, int64_t changed, uint8_t seen = static_cast<uint8_t>(WEEK))
{
    CacheRecord record;
    record.device = device;
    record.entry.inode = inode;
    // Keeping modified 5 below changed means the tests can bump either time alone and see a
    // mismatch.
    record.entry.modified = changed - 5;
    record.entry.changed = changed;
    record.entry.size_low = static_cast<uint32_t>(inode * 3 + 1);
    record.entry.size_high = static_cast<uint16_t>(device);
    // Each digest byte is inode + changed + i, truncated to a byte.
    for (int i = 0; i < 16; ++i)
        record.entry.digest[i] = static_cast<unsigned char>(inode + changed + i);
    record.entry.seen = seen;
    return record;
}

// A parsed cache that owns a copy of the bytes, aligned as a read file is.
struct Parsed {
    std::unique_ptr<unsigned char[]> bytes;
    DigestCache cache;
    CacheParse outcome = CACHE_DAMAGED;
};

void parse_into(Parsed* parsed, const std::vector<unsigned char>& bytes, uint32_t week = WEEK)
{
    // digest_cache_parse compares each entry's seen week with this, so it must be set before the
    // call.
    parsed->cache.week = week;
    // The spare byte leaves a real buffer for the zero-length input used in the cut test.
    parsed->bytes.reset(new unsigned char[bytes.size() + 1]);
    if (!bytes.empty())
        memcpy(parsed->bytes.get(), bytes.data(), bytes.size());
    parsed->outcome = digest_cache_parse(&parsed->cache, parsed->bytes.get(), bytes.size());
}

FileIdentity identity_of(const CacheRecord& record)
{
    FileIdentity identity;
    identity.device = record.device;
    identity.inode = record.entry.inode;
    // Reassembles the 48-bit size from its two parts: size_high 1 and size_low 7 give 4294967303.
    identity.size = (uint64_t(record.entry.size_high) << 32) | record.entry.size_low;
    identity.modified = record.entry.modified;
    identity.changed = record.entry.changed;
    return identity;
}

TEST(DigestCache, EveryEntryWrittenIsFoundAgainAndNoOther)
{
    std::vector<CacheRecord> records;
    // 3 devices times 3000 inodes gives 9000 records; the inodes are multiples of 7919 and the
    // change times reach about 3e12.
    for (uint64_t device : {2049u, 64768u, 45u})
        for (uint64_t inode = 1; inode <= 3000; ++inode)
            records.push_back(record_of(device, inode * 7919, static_cast<int64_t>(inode) * 1000000007));
    // digest_cache_format takes the vector by pointer, so it gets a copy and records stays the
    // untouched reference.
    std::vector<CacheRecord> written = records;
    Parsed parsed;
    parse_into(&parsed, digest_cache_format(&written, WEEK));
    ASSERT_EQ(parsed.outcome, CACHE_PARSED);
    EXPECT_EQ(parsed.cache.count, records.size());
    for (const CacheRecord& record : records) {
        const CacheEntry* entry = digest_cache_find(&parsed.cache, record.device, record.entry.inode);
        ASSERT_NE(entry, nullptr) << record.device << " " << record.entry.inode;
        EXPECT_TRUE(digest_cache_matches(entry, identity_of(record)));
        EXPECT_EQ(memcmp(entry->digest, record.entry.digest, 16), 0);
        // The neighbouring keys are never written, since no device is another plus one and no
        // inode is a multiple of 7919 plus one, so both lookups must miss.
        EXPECT_EQ(digest_cache_find(&parsed.cache, record.device + 1, record.entry.inode), nullptr);
        EXPECT_EQ(digest_cache_find(&parsed.cache, record.device, record.entry.inode + 1), nullptr);
    }
}

TEST(DigestCache, AnEntryMatchesOnlyTheSameSizeAndTimes)
{
    CacheRecord record = record_of(1, 2, 1700000000123456789);
    const FileIdentity same = identity_of(record);
    const struct {
        const char* change;
        void (*apply)(FileIdentity*);
    } cases[] = {
        {"size", [](FileIdentity* f) { f->size += 1; }},
        {"size past 32 bits", [](FileIdentity* f) { f->size += uint64_t(1) << 32; }},
        {"modification time", [](FileIdentity* f) { f->modified += 1; }},
        {"change time", [](FileIdentity* f) { f->changed += 1; }},
    };
    EXPECT_TRUE(digest_cache_matches(&record.entry, same));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        FileIdentity other = same;
        c.apply(&other);
        EXPECT_FALSE(digest_cache_matches(&record.entry, other));
    }
}

TEST(DigestCache, OneEntryPerFileTheOneChangedLast)
{
    // Three entries share device 5, inode 9 with change times 100, 300, 200. The one kept must be
    // 300 whatever its position. Device 6 with the same inode counts as another file.
    std::vector<CacheRecord> records = {record_of(5, 9, 100), record_of(5, 9, 300), record_of(5, 9, 200),
                                        record_of(6, 9, 50)};
    Parsed parsed;
    parse_into(&parsed, digest_cache_format(&records, WEEK));
    ASSERT_EQ(parsed.outcome, CACHE_PARSED);
    EXPECT_EQ(parsed.cache.count, 2u);
    const CacheEntry* entry = digest_cache_find(&parsed.cache, 5, 9);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->changed, 300);
    ASSERT_NE(digest_cache_find(&parsed.cache, 6, 9), nullptr);
}

TEST(DigestCache, EntriesNotMetForHalfAYearAreDropped)
{
    // seen is one byte, so these are weeks mod 256. Exactly CACHE_AGE_WEEKS_MAX old is kept, one
    // week more is dropped, and a week ahead of the clock is dropped too.
    std::vector<CacheRecord> records = {
        record_of(1, 1, 10, static_cast<uint8_t>(WEEK)),
        record_of(1, 2, 10, static_cast<uint8_t>(WEEK - CACHE_AGE_WEEKS_MAX)),
        record_of(1, 3, 10, static_cast<uint8_t>(WEEK - CACHE_AGE_WEEKS_MAX - 1)),
        record_of(1, 4, 10, static_cast<uint8_t>(WEEK + 1)),  // met "later": the clock went back
    };
    std::vector<unsigned char> bytes = digest_cache_format(&records, WEEK);
    Parsed parsed;
    parse_into(&parsed, bytes);
    ASSERT_EQ(parsed.outcome, CACHE_PARSED);
    EXPECT_NE(digest_cache_find(&parsed.cache, 1, 1), nullptr);
    EXPECT_NE(digest_cache_find(&parsed.cache, 1, 2), nullptr);
    EXPECT_EQ(digest_cache_find(&parsed.cache, 1, 3), nullptr);
    EXPECT_EQ(digest_cache_find(&parsed.cache, 1, 4), nullptr);
    // Loaded long after it was saved, its weeks modulo 256 could read as recent.
    Parsed late;
    // 256 weeks later gives the same byte, 84, yet nothing may survive, not even the entry seen
    // this week.
    parse_into(&late, bytes, WEEK + 256);
    ASSERT_EQ(late.outcome, CACHE_PARSED);
    EXPECT_EQ(late.cache.count, 0u);
    EXPECT_EQ(digest_cache_find(&late.cache, 1, 1), nullptr);
}

TEST(DigestCache, PastTheDeviceBoundTheDevicesWithFewestEntriesAreLeftOut)
{
    std::vector<CacheRecord> records;
    // Every device has two entries except device 7, which has one. Device 7 is therefore the
    // single smallest and the only one to be left out when the bound is passed by one.
    for (uint64_t device = 1; device <= CACHE_DEVICES_MAX + 1; ++device)
        for (uint64_t inode = 1; inode <= (device == 7 ? 1 : 2); ++inode)
            records.push_back(record_of(device, inode, 10));
    Parsed parsed;
    parse_into(&parsed, digest_cache_format(&records, WEEK));
    ASSERT_EQ(parsed.outcome, CACHE_PARSED);
    EXPECT_EQ(parsed.cache.devices.size(), CACHE_DEVICES_MAX);
    EXPECT_EQ(digest_cache_find(&parsed.cache, 7, 1), nullptr);
    EXPECT_NE(digest_cache_find(&parsed.cache, 8, 2), nullptr);
    EXPECT_NE(digest_cache_find(&parsed.cache, CACHE_DEVICES_MAX + 1, 1), nullptr);
}

TEST(DigestCache, DamageAnywhereIsRefused)
{
    std::vector<CacheRecord> records;
    for (uint64_t inode = 1; inode <= 40; ++inode)
        records.push_back(record_of(3, inode, 77));
    const std::vector<unsigned char> good = digest_cache_format(&records, WEEK);
    Parsed whole;
    parse_into(&whole, good);
    ASSERT_EQ(whole.outcome, CACHE_PARSED);
    // Every prefix, including the empty one, must be refused as damaged.
    for (size_t length = 0; length < good.size(); ++length) {
        Parsed cut;
        parse_into(&cut, std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(length)));
        EXPECT_EQ(cut.outcome, CACHE_DAMAGED) << "cut to " << length;
    }
    for (size_t at = 0; at < good.size(); ++at) {
        std::vector<unsigned char> bad = good;
        // A flipped bit may read as damage or as another version, so only CACHE_PARSED is ruled
        // out.
        bad[at] ^= 0x10;
        Parsed flipped;
        parse_into(&flipped, bad);
        EXPECT_NE(flipped.outcome, CACHE_PARSED) << "byte " << at;
    }
    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    Parsed extended;
    parse_into(&extended, longer);
    EXPECT_EQ(extended.outcome, CACHE_DAMAGED);
    // The version (at 8) and the byte order (at 12) tell another program's cache.
    for (size_t at : {8, 12}) {
        std::vector<unsigned char> other = good;
        other[at] += 1;
        Parsed parsed;
        parse_into(&parsed, other);
        EXPECT_EQ(parsed.outcome, CACHE_OTHER_VERSION) << "byte " << at;
    }
}

// The clock must pass the change time by the granularity that the time's own trailing zeros
// suggest. 100 s + 120000000 ns looks like a 10 ms stamp, so the clock must reach 100.13 s. A
// whole second needs the next second, and nanoseconds need only a later tick. Empty files, sizes
// from CACHE_SIZE_LIMIT up, and a change time of 0 are never storable.
TEST(DigestCache, OnlyFilesWhoseChangeIsBehindTheClockByTheirGranularityAreStored)
{
    constexpr int64_t SECOND = 1000000000;
    const struct {
        int64_t changed;
        int64_t clock;
        uint64_t size;
        bool storable;
    } cases[] = {
        {100 * SECOND + 123456789, 100 * SECOND + 123456790, 5, true},
        {100 * SECOND + 123456789, 100 * SECOND + 123456789, 5, false},  // the same tick
        {100 * SECOND + 123456789, 99 * SECOND, 5, false},               // changed "after" the clock
        {100 * SECOND + 120000000, 100 * SECOND + 129999999, 5, false},  // 10 ms stamps
        {100 * SECOND + 120000000, 100 * SECOND + 130000000, 5, true},
        {100 * SECOND, 100 * SECOND + 999999999, 5, false},  // whole seconds
        {100 * SECOND, 101 * SECOND, 5, true},
        {100 * SECOND + 1, 200 * SECOND, 0, false},                       // empty files are never read
        {100 * SECOND + 1, 200 * SECOND, CACHE_SIZE_LIMIT, false},        // too large for the entry
        {100 * SECOND + 1, 200 * SECOND, CACHE_SIZE_LIMIT - 1, true},
        {0, 200 * SECOND, 5, false},  // no change time known
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.changed) + " at " + std::to_string(c.clock));
        FileIdentity identity;
        identity.size = c.size;
        identity.changed = c.changed;
        EXPECT_EQ(digest_cache_storable(identity, c.clock), c.storable);
    }
}

}  // namespace
