// The digest cache seen from outside: every output the same whether it is
// off, empty, full or stale, at any thread count; a cache in a bad state
// said once and otherwise ignored; two runs saving at once both kept.
#include "e2e/cache_support.h"
#include "e2e/run_log_support.h"

#include <dirent.h>

#include <algorithm>

namespace {

std::string snapshot()
{
    // Every tree comparison in this file goes through this one call, so runs with and without the
    // cache are snapshotted alike.
    return tree_snapshot(0170000);
}

// The entries of the cache file in directory, or -1 when it cannot be parsed.
long cache_entries(const std::string& directory)
{
    // Parses the file against the current week number, the seconds since the epoch divided by
    // 604800; a file that cannot be read or parsed gives -1, distinct from the 0 of an empty
    // cache.
    ScopedCache cache;
    if (platform_read_whole((directory + "/digests").c_str(), &cache.value.file) != 0)
        return -1;
    cache.value.week = static_cast<uint32_t>(time(nullptr) / (7 * 24 * 3600));
    if (digest_cache_parse(&cache.value, cache.value.file.bytes, cache.value.file.size) != CACHE_PARSED)
        return -1;
    return static_cast<long>(cache.value.count);
}

// Every test needs a file system the digest cache trusts; SetUp stores the reason in unusable_
// when it is not trusted, and each test then skips.
class Cache : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The caches and the databases of the runs that fill them live
        // beside the working directory, out of the snapshots.
        aside_ = temp_dir_make("tarnsift-cache");
        ASSERT_FALSE(aside_.empty());
        ScopedDirectory open;
        VolumeTrust trust;
        // Trust is asked for the working directory, where the trees live; failing to open it or to
        // ask counts the same as untrusted.
        if (platform_directory_open_path(".", &open.value) != 0 || platform_volume_trust(&open.value, nullptr, &trust) != 0 ||
            !trust.trusted)
            unusable_ = "the temporary directory is on a file system the digest cache does not trust";
    }

    void TearDown() override
    {
        // Resets both variables so that the tests after this one run with the cache off and the
        // default thread count.
        environment_set(CACHE_VARIABLE, "off");
        environment_set("TARNSIFT_THREADS", nullptr);
        tree_remove(aside_);
        TempDirTest::TearDown();
    }

    std::string aside_;
    const char* unusable_ = nullptr;
};

// A tree with duplicates inside it and of the database, empty files, a link,
// a FIFO and files in subdirectories.
void tree_make()
{
    // Files f4 and f9 are empty; the rest hold "content" followed by (d*12+f)%17, so contents
    // repeat: d1/f5 gives 17%17 = 0, the same as d0/f0. tree/top and more/m1 repeat d0/f3 and
    // d0/f5, while more/m2's 40 matches nothing in the tree.
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 12; ++f)
            file_write("tree/d" + std::to_string(d) + "/f" + std::to_string(f),
                       f % 5 == 4 ? std::string() : "content " + std::to_string((d * 12 + f) % 17));
    file_write("tree/top", "content 3");
    file_write("more/m1", "content 5");
    file_write("more/m2", "content 40");
    ASSERT_EQ(symlink("d0/f1", "tree/link"), 0);
    ASSERT_EQ(mkfifo("tree/d1/pipe", 0666), 0);
}

// What a user does to a tree between two runs: edits a file to the same
// size and sets its time back, replaces one by a copy with the same times
// from another file system, renames one, gives one a second name.
void tree_touch()
{
    // Each change keeps the size and modification time, so a cache that went by those alone would
    // keep the old digest; "content 0" and "CONTENT 0" are both 9 bytes.
    FileIdentity before;
    ASSERT_EQ(platform_file_identity("tree/d0/f0", &before), 0);
    file_write("tree/d0/f0", "CONTENT 0");
    ASSERT_EQ(file_time_set("tree/d0/f0", before.modified / 1000000000, static_cast<long>(before.modified % 1000000000)), 0);
    ASSERT_EQ(platform_file_identity("tree/d0/f2", &before), 0);
    // /dev/shm is a file system of its own where it exists.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/tarnsift-XXXXXX" : "tarnsift-other-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string elsewhere = pattern;
    file_write(elsewhere + "/copy", "content 7");
    ASSERT_EQ(file_time_set((elsewhere + "/copy").c_str(), before.modified / 1000000000,
                            static_cast<long>(before.modified % 1000000000)), 0);
    // cp -p keeps the copy's times, which were set to f2's old modification time; "content 7" is
    // the same size as f2's "content 2".
    ASSERT_EQ(system(("cp -p " + elsewhere + "/copy tree/d0/f2").c_str()), 0);
    tree_remove(elsewhere);
    // The rename and the second hard name leave contents alone but change the paths a run meets.
    ASSERT_EQ(rename("tree/d1/f3", "tree/d1/f3-renamed"), 0);
    ASSERT_EQ(link("tree/d2/f5", "tree/d3/f5-linked"), 0);
}

TEST_F(Cache, EveryOutputIsTheSameWithTheCacheOffColdWarmOrStale)
{
    if (unusable_ != nullptr)
        GTEST_SKIP() << unusable_;
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> runs;
    } cases[] = {
        {"-c", {{"-c", "tree", "-k", "-0"}}},
        {"-a", {{"-c", "more"}, {"-a", "tree", "-k"}}},
        {"-v", {{"-c", "more"}, {"-v", "tree", "-k", "-0"}}},
        {"-v over the tree catalogued", {{"-c", "tree"}, {"-v", "tree", "-k"}}},
    };
    // WARM runs only on the untouched tree and STALE only on the touched one; OFF runs on both
    // and, coming first, fills expected before any other column compares.
    enum Column { OFF, COLD, WARM, STALE };
    const char* column_names[] = {"off", "cold", "warm", "stale"};
    for (const auto& c : cases) {
        for (const char* threads : {"1", "3"}) {
            environment_set("TARNSIFT_THREADS", threads);
            std::string expected[2];  // the tree as made, and touched
            for (int column : {OFF, COLD, WARM, STALE}) {
                for (bool touched : {false, true}) {
                    if ((column == WARM && touched) || (column == STALE && !touched))
                        continue;
                    SCOPED_TRACE(std::string(c.name) + " on " + threads + " threads, cache " + column_names[column] +
                                 (touched ? ", tree touched" : ""));
                    // The working directory is emptied on every pass, so the snapshot sees only
                    // what this pass made.
                    for (const std::string& name : names_in("."))
                        tree_remove(dir() + "/" + name);
                    std::string cache = aside_ + "/cache-" + column_names[column];
                    tree_remove(cache);
                    tree_make();
                    // After clock_pass_tree lets every file be stored, runs over tree and more
                    // that write their database aside fill the cache; more than 30 entries shows
                    // it really filled.
                    if (column == WARM || column == STALE) {
                        clock_pass_tree("tree");
                        clock_pass_tree("more");
                        for (const char* walked : {"tree", "more"})
                            ASSERT_EQ(run_cached(cache, {"-c", walked, "-d", aside_ + "/filler"}).status, 0);
                        ASSERT_GT(cache_entries(cache), 30);
                    }
                    if (touched)
                        tree_touch();
                    std::string outcome;
                    for (const auto& args : c.runs) {
                        // Every run of a case shares the same cache, so a later run sees what an
                        // earlier one stored.
                        RunResult run = run_cached(column == OFF ? "off" : cache, args);
                        outcome += "status " + std::to_string(run.status) + "\nstdout\n" + run.out + "stderr\n" +
                                   run.err;
                    }
                    outcome += snapshot();
                    if (column == OFF) {
                        expected[touched] = outcome;
                        // Both the untouched and the touched trees produce duplicate reports, so
                        // the comparison covers that output too.
                        EXPECT_TRUE(contains(outcome, " is a duplicate of ")) << outcome;
                        continue;
                    }
                    EXPECT_EQ(outcome, expected[touched]);
                    // A cold run starts with no cache at all and must leave entries behind.
                    if (column == COLD) {
                        EXPECT_GT(cache_entries(cache), 0);
                    }
                }
            }
        }
    }
}

TEST_F(Cache, ABadCacheIsSaidOnceAndChangesNothingElse)
{
    if (unusable_ != nullptr)
        GTEST_SKIP() << unusable_;
    tree_make();
    clock_pass_tree("tree");
    // A good cache from one run over the tree; its bytes are the starting point of each damaged
    // copy.
    const std::string good = aside_ + "/good";
    ASSERT_EQ(run_cached(good, {"-c", "tree", "-d", aside_ + "/filler"}).status, 0);
    const std::string good_bytes = file_read(good + "/digests");
    ASSERT_GT(good_bytes.size(), 64u);
    const std::string place = aside_ + "/bad";
    const std::string file = place + "/digests";
    const struct {
        const char* name;
        std::string setting;  // TARNSIFT_CACHE
        void (*make)(const std::string& file, const std::string& good);
        std::string said;
        bool healed;  // the next run is silent
    } cases[] = {
        {"truncated", place, [](const std::string& f, const std::string& g) { file_write(f, g.substr(0, g.size() - 7)); },
         "the digest cache " + file + " is damaged, it starts again\n", true},
        {"random bytes", place,
         [](const std::string& f, const std::string& g) {
             // The noise comes from a fixed-seed generator and has the good file's size, so the
             // damage is the same on every run.
             std::string noise(g.size(), '\0');
             uint32_t seed = 7;
             for (char& c : noise)
                 c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
             file_write(f, noise);
         },
         "the digest cache " + file + " is damaged, it starts again\n", true},
        {"another version", place,
         [](const std::string& f, const std::string& g) {
             std::string other = g;
             // Changes the byte at offset 8 by one, which this case expects to be reported as
             // another version.
             other[8] = static_cast<char>(other[8] + 1);
             file_write(f, other);
         },
         "the digest cache " + file + " is of another version, it starts again\n", true},
        {"a directory", place, [](const std::string& f, const std::string&) { dir_make(f); },
         "cannot use the digest cache " + file + ": error 0x15 (Is a directory)\n", false},
        {"a link", place,
         [](const std::string& f, const std::string& g) {
             // The cache name is a symlink to a good copy; besides the message, the check below
             // requires that the target is never written.
             file_write(f + "-target", g);
             ASSERT_EQ(symlink((f + "-target").c_str(), f.c_str()), 0);
         },
         "cannot use the digest cache " + file + ": error 0x28 (Too many levels of symbolic links)\n", true},
        {"a place that cannot be made", aside_ + "/plain/sub",
         [](const std::string&, const std::string&) {},
         "cannot use the digest cache " + aside_ + "/plain/sub/digests: error 0x14 (Not a directory)\n", false},
    };
    const std::vector<std::string> args = {"-c", "tree", "-k", "-0"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : names_in("."))
            tree_remove(dir() + "/" + name);
        tree_make();
        // The run with the cache off gives the status, output and tree that every damaged case
        // must match.
        RunResult off = run_cached("off", args);
        ASSERT_EQ(off.err, "");
        std::string off_files = snapshot();
        for (const std::string& name : names_in("."))
            tree_remove(dir() + "/" + name);
        tree_make();
        // place is remade empty and aside_/plain is made a plain file, so a path under it cannot
        // become a directory.
        tree_remove(place);
        tree_remove(aside_ + "/plain");
        dir_make(place);
        file_write(aside_ + "/plain", "a file where a directory would go");
        c.make(file, good_bytes);
        RunResult run = run_cached(c.setting, args);
        EXPECT_EQ(run.status, off.status);
        EXPECT_EQ(run.out, off.out);
        // stderr must hold the single complaint and nothing else.
        EXPECT_EQ(run.err, c.said);
        EXPECT_EQ(snapshot(), off_files);
        if (std::string(c.name) == "a link") {
            EXPECT_EQ(file_read(file + "-target"), good_bytes);  // never written through
        }
        // A second run with the same setting must be silent when healed is set, and repeat the
        // same message otherwise.
        RunResult again = run_cached(c.setting, {"-v", "tree"});
        EXPECT_EQ(again.err, c.healed ? std::string() : c.said);
    }
}

// Whether process pid holds the file path open.
bool holds_open(pid_t pid, const std::string& path)
{
    // Uses Linux's /proc: each entry of /proc/<pid>/fd links to an open file. readlink writes no
    // terminator, so only the returned length is compared; a listing that cannot be opened counts
    // as not held.
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(fds.c_str());
    if (listing == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(listing)) {
        char target[4096];
        ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path)
            found = true;
    }
    closedir(listing);
    return found;
}

RunResult run_finish(const Spawned& spawned)
{
    RunResult result;
    // Drains stdout to its end and then stderr, retrying reads that a signal interrupted, and
    // closes each pipe.
    for (auto [fd, sink] : {std::pair{spawned.out, &result.out}, std::pair{spawned.err, &result.err}}) {
        char chunk[4096];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                sink->append(chunk, static_cast<size_t>(got));
        close(fd);
    }
    int wstatus = 0;
    while (waitpid(spawned.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and is reported as 128.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128;
    return result;
}

TEST_F(Cache, TwoRunsSavingAtOnceLoseNoEntry)
{
    if (unusable_ != nullptr)
        GTEST_SKIP() << unusable_;
    // Sixty distinct files, thirty per tree, so the shared cache ends with 60 entries only if
    // neither save drops the other's.
    for (int i = 0; i < 30; ++i) {
        file_write("one/f" + std::to_string(i), "one " + std::to_string(i));
        file_write("two/f" + std::to_string(i), "two " + std::to_string(i));
    }
    clock_pass_tree("one");
    clock_pass_tree("two");
    const std::string cache = aside_ + "/shared";
    ASSERT_EQ(platform_directory_make_private(cache.c_str()), 0);
    // The barrier: the lock of the cache's writers, held here until both
    // runs have loaded the cache (empty) and wait for it to save theirs.
    const std::string lock_path = cache + "/" + CACHE_LOCK_NAME;
    ScopedLock lock;
    ASSERT_EQ(platform_lock_take(lock_path.c_str(), false, &lock.value), 0);
    // The variable is set only around the spawns, because the children take it from the
    // environment then; the test's later runs see it off.
    environment_set(CACHE_VARIABLE, cache.c_str());
    Spawned first = program_spawn(TARNSIFT_BINARY, {"-c", "one", "-d", "one"});
    Spawned second = program_spawn(TARNSIFT_BINARY, {"-c", "two", "-d", "two"});
    environment_set(CACHE_VARIABLE, "off");
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    // Only once both children hold the lock file open is the lock released, so both saves start
    // from the cache as it was before either one saved.
    while (!holds_open(first.pid, lock_path) || !holds_open(second.pid, lock_path))
        std::this_thread::yield();
    platform_lock_release(&lock.value);
    RunResult one = run_finish(first);
    RunResult two = run_finish(second);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(one.err + two.err, "");
    // 60 entries means the later save kept the earlier one's entries alongside its own.
    EXPECT_EQ(cache_entries(cache), 60);
}

}  // namespace
