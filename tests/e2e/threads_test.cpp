// Digesting on several threads: the outputs are those of one thread, and the
// thread count is refused before anything is touched when it is not a count.
#include "e2e/cache_support.h"
#include "e2e/run_log_support.h"

#include <filesystem>
#include <map>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Runs the binary with TARNSIFT_THREADS set to value.
RunResult run_with_threads(const char* value, const std::vector<std::string>& args)
{
    environment_set("TARNSIFT_THREADS", value);
    RunResult result = run_tarnsift(args);
    environment_set("TARNSIFT_THREADS", nullptr);
    return result;
}

using Threads = TempDirTest;

TEST_F(Threads, TheVariableMustBeACountFrom1To256)
{
    const struct {
        const char* value;
        bool accepted;
    } cases[] = {
        {"1", true},   {"2", true},   {"8", true},     {"256", true},  {"0", false},   {"257", false},
        {"-1", false}, {"2x", false}, {"", false},     {" ", false},   {" 2", false},  {"2 ", false},
        {"+2", false}, {"0x2", false}, {"99999999999999999999", false},
    };
    write_file("kept", "abc");
    for (const auto& c : cases) {
        for (const char* command : {"-c", "-a", "-v"}) {
            SCOPED_TRACE(std::string(command) + " with \"" + c.value + "\"");
            for (const char* name : {"current.db", "current.log", "current.old", "found.log"})
                remove(name);
            write_file("tree/a", "abc");
            write_file("tree/b", "abc");
            write_file("tree/e", "");
            if (std::string(command) != "-c")
                write_file("current.db", std::string("kept*") + MD5_ABC + "\n");
            RunResult run = run_with_threads(c.value, {command, "tree", "-k", "-0"});
            if (c.accepted) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err, "");
                EXPECT_FALSE(exists("tree/b"));
                EXPECT_FALSE(exists("tree/e"));
                continue;
            }
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string("TARNSIFT_THREADS must be a whole number from 1 to 256, not \"") + c.value +
                                   "\"\n");
            // Nothing was touched: no log, no database written, no file deleted.
            EXPECT_FALSE(exists("current.log"));
            EXPECT_FALSE(exists("found.log"));
            EXPECT_FALSE(exists("current.old"));
            EXPECT_EQ(exists("current.db"), std::string(command) != "-c");
            EXPECT_TRUE(exists("tree/b"));
            EXPECT_TRUE(exists("tree/e"));
        }
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Whether this CPU can run the MD5 kernel TARNSIFT_MD5 names.
bool cpu_runs_kernel(const std::string& kernel)
{
    __builtin_cpu_init();
    if (kernel == "avx2")
        return __builtin_cpu_supports("avx2");
    if (kernel == "avx512")
        return __builtin_cpu_supports("avx512f");
    return true;
}

// Runs the binary with TARNSIFT_THREADS set to value, as the user nobody when
// the test runs as root, so that unreadable files stay so. With no_threads, the
// system refuses the run every thread it asks for: it runs as a user of its
// own, allowed one process (itself), so that no other process of that user
// can make the limit differ from run to run.
RunResult run_as_user_with_threads(const char* value, const std::vector<std::string>& args, bool no_threads)
{
#ifdef _WIN32
    (void)no_threads;  // never asked for: Windows has no limit on a user's threads to set
    return run_with_threads(value, args);
#else
    if (geteuid() != 0)
        return run_with_threads(value, args);
    const char* user = no_threads ? "65533" : "65534";
    std::vector<std::string> full = {std::string("--reuid=") + user, "--regid=65534", "--clear-groups",
                                     TARNSIFT_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    if (no_threads)
        full.insert(full.begin(), {"--nproc=1", "/usr/bin/setpriv"});
    environment_set("TARNSIFT_THREADS", value);
    RunResult result = run_program(no_threads ? "/usr/bin/prlimit" : "/usr/bin/setpriv", full);
    environment_set("TARNSIFT_THREADS", nullptr);
    return result;
#endif
}

// A directory path of exactly length characters below base, in components of at most 200.
std::string path_of_length(const std::string& base, size_t length)
{
    std::string path = base;
    char fill = 'a';
    while (path.size() < length) {
        size_t left = length - path.size() - 1;
        size_t take = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
        path += '/';
        path.append(take, fill++);
    }
    return path;
}

// The file and the directory of the tree that its runs cannot read. On POSIX
// they have no permission bits; on Windows another program holds them open
// sharing nothing, from when the tree is made until it is removed.
struct Unreadable {
#ifdef _WIN32
    UnsharedHold file;
    UnsharedHold directory;
#endif
    void take()
    {
#ifdef _WIN32
        ASSERT_TRUE(file.take("tree/d03/locked"));
        ASSERT_TRUE(directory.take("tree/closed"));
#else
        ASSERT_EQ(chmod("tree/d03/locked", 0), 0);
        ASSERT_EQ(chmod("tree/closed", 0), 0);
#endif
    }
    void release()
    {
#ifdef _WIN32
        file.release();
        directory.release();
#endif
    }
};

// Every file below root written out and dropped from the page cache, where
// the system allows: reading them waits on the disk, as on a cold tree, which
// calls the reading threads in. Windows keeps them.
void page_cache_drop(const std::string& root)
{
#ifndef _WIN32
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        int fd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
#else
    (void)root;
#endif
}

// The error code of a file or directory that Unreadable made so.
constexpr const char* CODE_UNREADABLE = WINDOWS ? "0x20" : "0xd";

// A tree with many duplicates, empty files, an unreadable file and directory,
// paths at the length limits of -v and of -c, and where the tests can make
// them (not on Windows), links and a FIFO.
void tree_generate(Unreadable* unreadable)
{
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int d = 0; d < 12; ++d) {
        for (int f = 0; f < 25; ++f) {
            char name[64];
            snprintf(name, sizeof name, "tree/d%02d/f%03d", d, f);
            uint32_t pick = next() % 48;
            file_write(name, pick < 6 ? std::string() : "content " + std::to_string(pick % 40));
        }
    }
    for (int f = 0; f < 40; ++f)
        file_write("more/m" + std::to_string(f), "content " + std::to_string((f * 7) % 50));
    // Files read in several chunks, at and around the chunk's size, hashed in
    // lanes beside the small ones; two of them equal. Last chunks whose final
    // blocks (one or two) just fit after them in their buffer, and just not.
    for (size_t size : {4088, 8191, 65471, 65472, 65535, 65536, 65537, 131007, 262144, 786532, 1048577}) {
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(next());
        file_write("tree/d05/large" + std::to_string(size), bytes);
        if (size == 786532)
            file_write("more/large_copy", bytes);
    }
    file_write("more/empty", "");
    if (SYMBOLIC_LINKS) {
        ASSERT_EQ(symlink("d00/f001", "tree/link_file"), 0);
        ASSERT_EQ(symlink("d01", "tree/link_dir"), 0);
        ASSERT_EQ(symlink("../tree", "more/link_tree"), 0);
        ASSERT_EQ(mkfifo("tree/d02/pipe", 0666), 0);
    }
    file_write("tree/d03/locked", "content 3");
    file_write("tree/closed/inside", "content 4");
    // -v refuses directory paths of 256 characters and more; -c 1019 and more,
    // and entries whose path passes 1023.
    for (size_t length : {255, 256}) {
        std::string dir = path_of_length("tree/long" + std::to_string(length), length);
        file_write(dir + "/f", "content " + std::to_string(length % 40));
    }
    std::string deep = path_of_length("tree/deep", 1018);
    file_write(deep + "/" + std::string(4, 'n'), "content 5");
    file_write(deep + "/" + std::string(5, 'o'), "content 6");
#ifndef _WIN32
    // Everything writable by the user the runs are made as, so -k and -0 may delete.
    nftw(".", [](const char* path, const struct stat* st, int type, FTW*) {
        if (type == FTW_D)
            chmod(path, 0777);
        else if (type == FTW_F && S_ISREG(st->st_mode))
            chmod(path, 0666);
        return 0;
    }, 32, FTW_PHYS);
#endif
    unreadable->take();
}

std::string snapshot()
{
    return tree_snapshot(0170777);
}

// Whether the runs' user may be refused every thread (see run_as_user_with_threads).
bool threads_can_be_refused()
{
#ifdef _WIN32
    return false;  // Windows has no limit on a user's processes or threads to set
#else
    // Only root can run the binary as a user of its own; the sanitizers start
    // tasks of their own, which the limit refuses.
    return geteuid() == 0 && !SANITIZED;
#endif
}

TEST_F(Threads, EveryOutputIsTheOneOfOneThread)
{
#ifndef _WIN32
    ASSERT_EQ(chmod(dir().c_str(), 0777), 0);
#endif
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> runs;
    } cases[] = {
        {"-c", {{"-c", "tree", "-k", "-0"}}},
        {"-a", {{"-c", "tree"}, {"-a", "more", "-k", "-0"}, {"-a", "tree", "-k"}}},
        {"-v", {{"-c", "more"}, {"-v", "tree", "-k", "-0"}}},
        {"-v over the tree catalogued", {{"-c", "tree"}, {"-v", "tree", "-k", "-0"}}},
    };
    // Then 8 threads asked for where the system starts none: the walk's own
    // thread does the work alone. Then the files dropped from the page cache
    // before every run, so that reads wait on the disk. Last, each MD5 kernel
    // forced (the machine's fastest runs above) on one thread and on several.
    const struct {
        const char* threads;
        bool refused;
        const char* kernel;
        bool uncached;
    } settings[] = {{"1", false, nullptr, false},    {"2", false, nullptr, false}, {"8", false, nullptr, false},
                    {"8", true, nullptr, false},     {"2", false, nullptr, true},  {"8", false, nullptr, true},
                    {"1", false, "scalar", false},   {"8", false, "scalar", false}, {"1", false, "avx2", false},
                    {"8", false, "avx2", false},     {"1", false, "avx512", false}, {"3", false, "avx512", false}};
    Unreadable unreadable;
    for (const auto& c : cases) {
        std::string expected;
        for (const auto& setting : settings) {
            const char* threads = setting.threads;
            SCOPED_TRACE(std::string(c.name) + " on " + threads + " threads" +
                         (setting.refused ? " the system refuses" : "") +
                         (setting.uncached ? " from outside the page cache" : "") +
                         (setting.kernel ? std::string(" with the ") + setting.kernel + " kernel" : ""));
            if (setting.kernel != nullptr && !cpu_runs_kernel(setting.kernel))
                continue;  // compared on the CPUs that have it
            if (setting.refused && !threads_can_be_refused())
                continue;
            unreadable.release();
            for (const std::string& name : names_in("."))
                TempDirTest::remove_tree(dir() + "/" + name);
            tree_generate(&unreadable);
            std::string outcome;
            // A kernel forced for the whole suite stays for the other rows.
            const char* suite_kernel = getenv("TARNSIFT_MD5");
            const std::string kept = suite_kernel != nullptr ? suite_kernel : "";
            if (setting.kernel != nullptr)
                environment_set("TARNSIFT_MD5", setting.kernel);
            for (const auto& args : c.runs) {
                if (setting.uncached)
                    page_cache_drop(dir());
                RunResult run = run_as_user_with_threads(threads, args, setting.refused);
                outcome += "status " + std::to_string(run.status) + "\nstdout\n" + run.out + "stderr\n" + run.err;
            }
            environment_set("TARNSIFT_MD5", suite_kernel != nullptr ? kept.c_str() : nullptr);
            outcome += snapshot();
            if (expected.empty()) {
                expected = outcome;
                // The runs met every kind of entry the comparison is about.
                EXPECT_TRUE(contains(outcome, "unable to create file " + native_path("tree/d03/locked") + ": " +
                                                  reason(CODE_UNREADABLE) + "\n"))
                    << outcome;
                EXPECT_TRUE(contains(outcome, "failed to scan the path: " +
                                                  reason(CODE_UNREADABLE, native_path("tree/closed")) + "\n"))
                    << outcome;
                EXPECT_TRUE(contains(outcome, "the path has exceeded the max length: " + native_path("tree/deep/")))
                    << outcome;
                EXPECT_TRUE(contains(outcome, " is a duplicate of ")) << outcome;
                continue;
            }
            EXPECT_EQ(outcome, expected);
        }
    }
    unreadable.release();
}

// Where nothing needs the identity of the files read (nothing is deleted, the
// cache is off), files are opened without asking their status; with a cache
// that stores every digest, each status is asked. Both ways give the same
// catalogue, messages and log, chunk edges, empty files and the refused
// entries included, on one thread and on several.
TEST_F(Threads, FilesReadWithoutTheirStatusGiveWhatTheirStatusWouldHave)
{
    {
        ScopedDirectory open;
        VolumeTrust trust;
        if (platform_directory_open_path(".", &open.value) != 0 ||
            platform_volume_trust(&open.value, nullptr, &trust) != 0 || !trust.trusted)
            GTEST_SKIP() << "the temporary directory is on a file system the digest cache does not trust";
    }
    const std::string cache = temp_dir_make("tarnsift-cache");
    ASSERT_FALSE(cache.empty());
    Unreadable unreadable;
    const std::vector<std::vector<std::string>> runs = {{"-c", "tree"}, {"-v", "more"}, {"-a", "more"}};
    for (const char* threads : {"1", "3"}) {
        std::string outcomes[2];
        for (bool stored : {false, true}) {
            SCOPED_TRACE(std::string(threads) + " threads" + (stored ? ", every digest stored" : ""));
            tree_remove(cache + "/digests");
            unreadable.release();
            for (const std::string& name : names_in("."))
                TempDirTest::remove_tree(dir() + "/" + name);
            tree_generate(&unreadable);
            environment_set(CACHE_VARIABLE, stored ? cache.c_str() : "off");
            for (const auto& args : runs) {
                RunResult run = run_with_threads(threads, args);
                outcomes[stored] += "status " + std::to_string(run.status) + "\nstdout\n" + run.out + "stderr\n" + run.err;
            }
            environment_set(CACHE_VARIABLE, "off");
            outcomes[stored] += snapshot();
        }
        EXPECT_TRUE(std::filesystem::exists(cache + "/digests"));
        EXPECT_TRUE(contains(outcomes[0], " is a duplicate of ")) << outcomes[0];
        EXPECT_TRUE(contains(outcomes[0], "has zero size, ignored")) << outcomes[0];
        EXPECT_EQ(outcomes[0], outcomes[1]);
    }
    unreadable.release();
    tree_remove(cache);
}

}  // namespace

namespace {

#ifndef _WIN32
// Under a limit on its address space, a run asked for many threads takes the
// threads and buffers the system grants and ends as a run on one thread does.
TEST_F(Threads, ManyThreadsUnderAnAddressSpaceLimit)
{
    if (SANITIZED)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limits tried here";
    uint32_t seed = 99;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int f = 0; f < 300; ++f) {
        size_t size = f % 50 == 0 ? 300000 + next() % 700000 : next() % 20000;
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(next() % 7);
        file_write("tree/d" + std::to_string(f % 7) + "/f" + std::to_string(f), bytes);
        if (f % 9 == 0)
            file_write("tree/copies/c" + std::to_string(f), bytes);
    }
    environment_set("TARNSIFT_THREADS", "1");
    RunResult alone = run_tarnsift({"-c", "tree", "-d", "run"});
    environment_set("TARNSIFT_THREADS", nullptr);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string expected_db = file_read("run.db");
    const std::string expected_log = mask_elapsed(file_read("run.log"));
    ASSERT_TRUE(contains(expected_log, " is a duplicate of ")) << expected_log;
    environment_set("TARNSIFT_THREADS", "32");
    for (unsigned megabytes : {30, 45, 60, 90, 150, 300, 600}) {
        SCOPED_TRACE("address space limited to " + std::to_string(megabytes) + " MB");
        remove("run.db");
        remove("run.log");
        std::string limit = "--as=" + std::to_string(megabytes << 20);
        RunResult run = run_program("/usr/bin/prlimit", {limit, TARNSIFT_BINARY, "-c", "tree", "-d", "run"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(file_read("run.db"), expected_db);
        EXPECT_EQ(mask_elapsed(file_read("run.log")), expected_log);
    }
    environment_set("TARNSIFT_THREADS", nullptr);
}

// A tree of one file per directory, the files longer than a chunk, walked
// under a limit of 400 descriptors: the steps in flight hold their
// directories and files open, and a window of a thousand of them must not
// hold them all, whatever the tree's shape.
TEST_F(Threads, OneFilePerDirectoryUnderALimitOnOpenFiles)
{
    for (int d = 0; d < 600; ++d)
        file_write("tree/d" + std::to_string(d) + "/f", std::string(70000, static_cast<char>('a' + d % 3)) +
                                                            std::to_string(d % 200));
    // What -c and then -v leave: their outputs, the catalogue and the logs.
    auto outcome = [this](const char* threads, const std::vector<std::string>& limit) {
        std::string seen;
        for (const char* name : {"run.db", "run.log", "found.log"})
            remove(name);
        environment_set("TARNSIFT_THREADS", threads);
        for (const char* command : {"-c", "-v"}) {
            std::vector<std::string> args = limit;
            args.insert(args.end(), {TARNSIFT_BINARY, command, "tree", "-d", "run"});
            RunResult run = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
            seen += "status " + std::to_string(run.status) + "\nstdout\n" + run.out + "stderr\n" + run.err;
            seen += "log\n" + mask_elapsed(file_read("run.log"));
        }
        environment_set("TARNSIFT_THREADS", nullptr);
        return seen + "db\n" + file_read("run.db") + "found\n" + mask_elapsed(file_read("found.log"));
    };
    const std::string alone = outcome("1", {"/usr/bin/env"});
    EXPECT_TRUE(contains(alone, " is a duplicate of ")) << alone;
    EXPECT_EQ(outcome("4", {"/usr/bin/prlimit", "--nofile=400"}), alone);
}
#endif

}  // namespace
