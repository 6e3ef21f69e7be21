// Writes a seeded database for the benchmarks: random digests, paths of 60 to
// 100 characters. Usage: database_make FILE RECORDS SEED
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: database_make FILE RECORDS SEED\n");
        return 2;
    }
    FILE* file = fopen(argv[1], "w");
    if (file == nullptr) {
        perror(argv[1]);
        return 1;
    }
    long records = strtol(argv[2], nullptr, 10);
    std::mt19937_64 random(strtoull(argv[3], nullptr, 10));
    static const char characters[] = "abcdefghijklmnopqrstuvwxyz0123456789_-. /";
    std::string path;
    for (long i = 0; i < records; ++i) {
        size_t length = 60 + random() % 41;
        path.assign(1, '/');
        while (path.size() < length)
            path += characters[random() % (sizeof characters - 1)];
        fprintf(file, "%s*%016llx%016llx\n", path.c_str(), static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
    }
    if (fclose(file) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
