// Helpers for the tests of runs with a digest cache.
#pragma once

#include "database/digest_cache.h"
#include "e2e/e2e_support.h"

#ifndef _WIN32
#include <ftw.h>
#endif

#include <string>
#include <thread>
#include <vector>

// Runs the binary with the cache at setting ("off" or a directory); every
// other run of the suite has it off.
inline RunResult run_cached(const std::string& setting, const std::vector<std::string>& args)
{
    environment_set(CACHE_VARIABLE, setting.c_str());
    RunResult run = run_tarnsift(args);
    environment_set(CACHE_VARIABLE, "off");
    return run;
}

#ifndef _WIN32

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
#endif
