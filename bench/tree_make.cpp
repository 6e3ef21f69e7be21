// Writes a flat directory of small files for the -c benchmark, all different,
// named either by the MD5 of their own contents (as a content-addressed store
// names them, so a walk in name order meets the digests sorted) or by random
// names. The same seed gives the same contents under either naming.
// Usage: tree_make DIR FILES SEED md5|random
#include "scan/md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5 || (strcmp(argv[4], "md5") != 0 && strcmp(argv[4], "random") != 0)) {
        fprintf(stderr, "usage: tree_make DIR FILES SEED md5|random\n");
        return 2;
    }
    std::error_code error;
    if (!std::filesystem::create_directory(argv[1], error)) {
        fprintf(stderr, "%s: cannot create the directory\n", argv[1]);
        return 1;
    }
    long files = strtol(argv[2], nullptr, 10);
    std::mt19937_64 contents_random(strtoull(argv[3], nullptr, 10));
    std::mt19937_64 names_random(strtoull(argv[3], nullptr, 10) + 1);
    bool md5_names = strcmp(argv[4], "md5") == 0;
    std::string contents;
    for (long i = 0; i < files; ++i) {
        contents = "file " + std::to_string(i) + "\n";
        contents.append(contents_random() % 200, static_cast<char>('a' + contents_random() % 26));
        unsigned char digest[16];
        if (md5_names) {
            Md5Context md5;
            md5_init(&md5);
            md5_update(&md5, contents.data(), static_cast<uint32_t>(contents.size()));
            md5_final(digest, &md5);
        } else {
            for (auto& byte : digest)
                byte = static_cast<unsigned char>(names_random());
        }
        char name[33];
        for (int b = 0; b < 16; ++b)
            snprintf(name + 2 * b, 3, "%02x", digest[b]);
        std::string path = std::string(argv[1]) + "/" + name;
        FILE* file = fopen(path.c_str(), "w");
        if (file == nullptr || fwrite(contents.data(), 1, contents.size(), file) != contents.size() ||
            fclose(file) != 0) {
            perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
