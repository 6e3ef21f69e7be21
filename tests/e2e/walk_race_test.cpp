// -k and -0 while another process rearranges the tree under the walk.
#include "e2e/e2e_support.h"

#include <sys/syscall.h>

#include <atomic>
#include <map>
#include <thread>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

// Swaps two names atomically until a byte arrives on stop (or rounds are done),
// starting when a byte arrives on start.
struct Swapper {
    int start[2] = {-1, -1};
    int stop[2] = {-1, -1};
    std::atomic<int> swaps{0};
    std::thread thread;
};

void swapper_run(Swapper* swapper, std::string one, std::string two, int rounds)
{
    ASSERT_EQ(pipe(swapper->start), 0);
    ASSERT_EQ(pipe(swapper->stop), 0);
    swapper->thread = std::thread([swapper, one, two, rounds] {
        char byte = 0;
        if (read(swapper->start[0], &byte, 1) != 1)
            return;
        for (int round = 0; round < rounds; ++round) {
            pollfd stop = {swapper->stop[0], POLLIN, 0};
            if (poll(&stop, 1, 0) == 1)
                break;
            if (syscall(SYS_renameat2, AT_FDCWD, one.c_str(), AT_FDCWD, two.c_str(), RENAME_EXCHANGE) == 0)
                swapper->swaps += 1;
        }
    });
}

void swapper_signal(int fd)
{
    char byte = 1;
    ASSERT_EQ(write(fd, &byte, 1), 1);
}

void swapper_join(Swapper* swapper)
{
    swapper->thread.join();
    for (int fd : {swapper->start[0], swapper->start[1], swapper->stop[0], swapper->stop[1]})
        close(fd);
}

// Every regular file under root (links not followed), by content.
std::map<std::string, int> contents_under(const std::string& root)
{
    static std::map<std::string, int>* found = nullptr;
    std::map<std::string, int> result;
    found = &result;
    nftw(root.c_str(), [](const char* path, const struct stat* st, int type, FTW*) {
        if (type == FTW_F && S_ISREG(st->st_mode))
            (*found)[file_read(path)] += 1;
        return 0;
    }, 32, FTW_PHYS);
    found = nullptr;
    return result;
}

using WalkRace = TempDirTest;

// tree/x holds files of unique contents, tree/y the same names holding copies
// of catalogued files (and empty ones), swapped over and over with tree/x; a
// deletion made by path after checking by path then hits unique files.
// tree/s, a directory of unique files, is swapped with tree/s-link, a link to
// a directory outside the tree holding copies of catalogued files: walking the
// link would delete them.
TEST_F(WalkRace, SwappedDirectoriesAndLinksNeverCostUniqueFiles)
{
    const int files = 400;
    const int runs = 4;
    int swaps = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        for (const std::string& name : names_in("."))
            TempDirTest::remove_tree(dir() + "/" + name);
        for (int i = 0; i < files; ++i) {
            std::string n = std::to_string(i);
            write_file("keep/f" + n, "copy " + n);
            write_file("tree/x/f" + n, "unique x " + n);
            write_file("tree/y/f" + n, "copy " + n);
            write_file("tree/x/e" + n, "unique e " + n);
            write_file("tree/y/e" + n, "");
            if (i % 4 == 0) {
                write_file("tree/s/f" + n, "unique s " + n);
                write_file("outside/f" + n, "copy " + n);
            }
        }
        ASSERT_EQ(symlink("../outside", "tree/s-link"), 0);
        ASSERT_EQ(run_tarnsift({"-c", "keep"}).status, 0);

        Swapper directories;
        Swapper links;
        swapper_run(&directories, "tree/x", "tree/y", 1000000);
        swapper_run(&links, "tree/s", "tree/s-link", 1000000);
        swapper_signal(directories.start[1]);
        swapper_signal(links.start[1]);
        RunResult result = run_tarnsift({"-v", "tree", "-k", "-0"});
        swapper_signal(directories.stop[1]);
        swapper_signal(links.stop[1]);
        swapper_join(&directories);
        swapper_join(&links);
        swaps += directories.swaps + links.swaps;
        EXPECT_EQ(result.status, 0) << result.err;

        // Nothing outside the tree, no unique contents, nothing catalogued is lost.
        std::map<std::string, int> in_tree = contents_under(dir() + "/tree");
        std::map<std::string, int> kept = contents_under(dir() + "/keep");
        std::map<std::string, int> outside = contents_under(dir() + "/outside");
        std::string lost;
        for (int i = 0; i < files; ++i) {
            std::string n = std::to_string(i);
            for (const std::string& unique : {"unique x " + n, "unique e " + n})
                if (in_tree[unique] != 1)
                    lost += unique + "\n";
            if (kept["copy " + n] != 1)
                lost += "keep/f" + n + "\n";
            if (i % 4 == 0 && in_tree["unique s " + n] != 1)
                lost += "unique s " + n + "\n";
            if (i % 4 == 0 && outside["copy " + n] != 1)
                lost += "outside/f" + n + "\n";
        }
        EXPECT_EQ(lost, "") << result.err;
        // No link was walked: nothing under the names s and s-link was a duplicate.
        std::string log = read_file("found.log");
        EXPECT_EQ(log.find("tree/s/"), std::string::npos);
        EXPECT_EQ(log.find("tree/s-link/"), std::string::npos);
    }
    // The rearranging did happen while the runs went on.
    EXPECT_GT(swaps, 0);
}

}  // namespace
