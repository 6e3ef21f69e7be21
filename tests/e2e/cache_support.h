// Helpers for the tests of runs with a digest cache (POSIX only).
#pragma once

#include "database/digest_cache.h"
#include "e2e/e2e_support.h"

#include <ftw.h>

#include <string>
#include <thread>
#include <vector>

// Waits until the change clock has passed the change time of every regular
// file under root, so that a run may store them all: as a run meets files
// that were changed a moment ago only later.
inline void clock_pass_tree(const char* root)
{
    static std::vector<std::string>* files = nullptr;
    std::vector<std::string> found;
    files = &found;
    nftw(root, [](const char* path, const struct stat* st, int type, FTW*) {
        if (type == FTW_F && S_ISREG(st->st_mode))
            files->push_back(path);
        return 0;
    }, 32, FTW_PHYS);
    files = nullptr;
    for (const std::string& path : found) {
        FileIdentity identity;
        ASSERT_EQ(platform_file_identity(path.c_str(), &identity), 0) << path;
        identity.size = 1;
        while (!digest_cache_storable(identity, platform_change_clock()))
            std::this_thread::yield();
    }
}
