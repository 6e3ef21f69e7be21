// The digest cache's own cost: writes a cache of COUNT entries (default
// 1,000,000) over three devices into DIRECTORY, then opens it RUNS times (as
// every run with the cache on does) and prints the median time, the file's
// size and the memory each entry takes once loaded.
// Usage: cache_load DIRECTORY [COUNT] [RUNS]
#include "database/digest_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: cache_load DIRECTORY [COUNT] [RUNS]\n");
        return 2;
    }
    const std::string directory = argv[1];
    size_t count = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1000000;
    int runs = argc > 3 ? atoi(argv[3]) : 11;
    uint32_t week = static_cast<uint32_t>(time(nullptr) / (7 * 24 * 3600));
    std::mt19937_64 random(20261213);
    std::vector<CacheRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        CacheRecord& record = records[i];
        record.device = 2049 + i % 3;
        record.entry.inode = i * 4 + random() % 4;  // unique on each device
        record.entry.modified = 1700000000000000000 + static_cast<int64_t>(random() % 1000000000000000);
        record.entry.changed = record.entry.modified + 1000;
        record.entry.size_low = static_cast<uint32_t>(random());
        for (unsigned char& byte : record.entry.digest)
            byte = static_cast<unsigned char>(random());
        record.entry.seen = static_cast<uint8_t>(week);
    }
    std::vector<unsigned char> bytes = digest_cache_format(&records, week);
    if (platform_directory_make_private(directory.c_str()) != 0 ||
        platform_replace_private((directory + "/" + CACHE_FILE_NAME).c_str(), bytes.data(), bytes.size()) != 0) {
        fprintf(stderr, "cannot write the cache in %s\n", directory.c_str());
        return 1;
    }
    setenv(CACHE_VARIABLE, directory.c_str(), 1);
    std::vector<double> times;
    size_t loaded = 0;
    size_t memory = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        DigestCache cache;
        if (!digest_cache_open(&cache))
            return 1;
        auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        loaded = cache.count;
        memory = bytes.size() + cache.buckets.size() * sizeof(uint32_t) + cache.devices.size() * sizeof(uint64_t);
        digest_cache_release(&cache);
    }
    std::sort(times.begin(), times.end());
    printf("%zu entries loaded in %.1f ms (median of %d), file %.1f MB, %.1f bytes an entry in memory\n", loaded,
           times[times.size() / 2], runs, static_cast<double>(bytes.size()) / 1e6,
           static_cast<double>(memory) / static_cast<double>(loaded));
    return loaded == records.size() ? 0 : 1;
}
