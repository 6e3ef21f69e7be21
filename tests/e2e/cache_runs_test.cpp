// The digest cache through the program on every system: a first run fills
// it, a later one takes the digests of unchanged files from it without
// reading them, and a file edited to the same size with its modification
// time set back is read again.
#include "database/digest_cache.h"
#include "e2e/cache_support.h"

#include <cstring>
#include <ctime>
#include <thread>

namespace {

class CacheRuns : public TempDirTest {
protected:
    void TearDown() override
    {
        environment_set(CACHE_VARIABLE, "off");
        TempDirTest::TearDown();
    }
};

// The records of a cache file, or none when it cannot be parsed.
std::vector<CacheRecord> cache_records(const std::string& file)
{
    ScopedCache cache;
    std::vector<CacheRecord> records;
    if (platform_read_whole(file.c_str(), &cache.value.file) != 0)
        return records;
    cache.value.week = static_cast<uint32_t>(time(nullptr) / (7 * 24 * 3600));
    if (digest_cache_parse(&cache.value, cache.value.file.bytes, cache.value.file.size) != CACHE_PARSED)
        return records;
    for (size_t i = 0; i < cache.value.count; ++i)
        records.push_back({cache.value.devices[cache.value.entries[i].device], cache.value.entries[i]});
    return records;
}

// The catalogue line of path in the catalogue text, or "".
std::string line_of(const std::string& catalogue, const std::string& path)
{
    for (const std::string& line : lines_of(catalogue))
        if (line.compare(0, path.size() + 1, path + "*") == 0)
            return line;
    return "";
}

TEST_F(CacheRuns, AWarmRunTakesUnchangedFilesFromTheCacheAndReadsAStaleOneAgain)
{
    const char* names[] = {"tree/a", "tree/b", "tree/c"};
    write_file("tree/a", "alpha");
    write_file("tree/b", "bravo");
    write_file("tree/c", "charlie");
    // A run stores only files changed before the clock by their granularity.
    for (const char* name : names) {
        FileIdentity identity;
        ASSERT_EQ(platform_file_identity(name, &identity), 0) << name;
        while (!digest_cache_storable(identity, platform_change_clock()))
            std::this_thread::yield();
    }
    const std::string cache = dir() + "/cache";
    const std::string cache_file = cache + "/" + CACHE_FILE_NAME;
    const std::vector<std::string> create = {"-c", "tree", "-d", "run"};
    RunResult off = run_cached("off", create);
    ASSERT_EQ(off.status, 0);
    const std::string off_catalogue = read_file("run.db");
    RunResult cold = run_cached(cache, create);
    EXPECT_EQ(cold.status, 0);
    EXPECT_EQ(cold.out, off.out);
    EXPECT_EQ(cold.err, off.err);
    EXPECT_EQ(read_file("run.db"), off_catalogue);
    std::vector<CacheRecord> records = cache_records(cache_file);
    ASSERT_EQ(records.size(), 3u);

    // Every digest of the cache forged: what a run takes from it shows.
    const unsigned char forged[16] = {0xf0, 0x4e, 0xd0, 0x0d, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (CacheRecord& record : records)
        memcpy(record.entry.digest, forged, sizeof forged);
    std::vector<unsigned char> bytes =
        digest_cache_format(&records, static_cast<uint32_t>(time(nullptr) / (7 * 24 * 3600)));
    write_file(cache_file, std::string(bytes.begin(), bytes.end()));
    // c edited to the same size, its modification time set back.
    FileIdentity before;
    ASSERT_EQ(platform_file_identity("tree/c", &before), 0);
    write_file("tree/c", "CHARLIE");
    ASSERT_EQ(file_time_set("tree/c", before.modified / 1000000000, static_cast<long>(before.modified % 1000000000)), 0);
    RunResult fresh = run_cached("off", create);
    ASSERT_EQ(fresh.status, 0);
    const std::string fresh_catalogue = read_file("run.db");
    RunResult warm = run_cached(cache, create);
    EXPECT_EQ(warm.status, 0);
    EXPECT_EQ(warm.err, "");
    const std::string warm_catalogue = read_file("run.db");
    // a and b took the forged digest from the cache: b is then a duplicate
    // of a, which the catalogue holds once.
    const std::string forged_hex = "f04ed00d0102030405060708090a0b0c";
    EXPECT_EQ(line_of(warm_catalogue, native_path("tree/a")), native_path("tree/a") + "*" + forged_hex);
    EXPECT_EQ(line_of(warm_catalogue, native_path("tree/b")), "");
    EXPECT_NE(line_of(fresh_catalogue, native_path("tree/b")), "");
    EXPECT_EQ(line_of(warm_catalogue, native_path("tree/c")), line_of(fresh_catalogue, native_path("tree/c")));
    EXPECT_NE(line_of(fresh_catalogue, native_path("tree/c")), "");
}

}  // namespace
