// Writes a seeded database for the benchmarks: random digests, paths of 60 to
// 100 characters. With SHARED_SEED, every other record takes the digest that
// the database made with SHARED_SEED has at the same position, so the two
// share half their digests (and this one's paths differ from that one's).
// Usage: database_make FILE RECORDS SEED [SHARED_SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// The digest of record i of the database made with seed: a function of both
// alone, so that another database can share it.
void record_digest(uint64_t seed, uint64_t i, uint64_t halves[2])
{
    for (int h = 0; h < 2; ++h) {
        uint64_t x = seed * 0x9e3779b97f4a7c15u + i * 2 + static_cast<uint64_t>(h) + 1;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;  // splitmix64
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
        halves[h] = x ^ (x >> 31);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: database_make FILE RECORDS SEED [SHARED_SEED]\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "w");
    if (file == nullptr) {
        perror(argv[1]);
        return 1;
    }
    long records = strtol(argv[2], nullptr, 10);
    uint64_t seed = strtoull(argv[3], nullptr, 10);
    bool sharing = argc == 5;
    uint64_t shared_seed = sharing ? strtoull(argv[4], nullptr, 10) : 0;
    std::mt19937_64 random(seed);
    static const char characters[] = "abcdefghijklmnopqrstuvwxyz0123456789_-. /";
    std::string path;
    for (long i = 0; i < records; ++i) {
        size_t length = 60 + random() % 41;
        path.assign(1, '/');
        while (path.size() < length)
            path += characters[random() % (sizeof characters - 1)];
        uint64_t digest[2];
        record_digest(sharing && i % 2 == 0 ? shared_seed : seed, static_cast<uint64_t>(i), digest);
        fprintf(file, "%s*%016llx%016llx\n", path.c_str(), static_cast<unsigned long long>(digest[0]),
                static_cast<unsigned long long>(digest[1]));
    }
    if (fclose(file) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
