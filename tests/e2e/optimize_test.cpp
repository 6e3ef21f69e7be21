#include "e2e/e2e_support.h"

#include <dirent.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#endif

#include <algorithm>

namespace {

class Optimize : public TempDirTest {
protected:
    void TearDown() override
    {
#ifndef _WIN32
        if (!mounted_.empty())
            umount(mounted_.c_str());
#endif
        TempDirTest::TearDown();
    }

    std::string mounted_;
};

using Names = std::vector<std::string>;

// The record of the k-th digest in sorted order.
std::string record(int k)
{
    char digest[33];
    snprintf(digest, sizeof digest, "%032x", k * 0x1111);
    return "tree/file " + std::to_string(k) + "*" + digest + "\n";
}

std::string records(std::initializer_list<int> order)
{
    std::string content;
    for (int k : order)
        content += record(k);
    return content;
}

const char* const CHECKED =
    "Checking database...\n7 lines in database, seems ok\nBuilding tables...\nOptimizing and saving database...\nwork done\n";

}  // namespace

TEST_F(Optimize, RewritesInBalancedOrderKeepingBackupAndBits)
{
    const std::string before = records({1, 2, 3, 4, 5, 6, 7});

    write_file("cat.db", before);
    if (PERMISSION_BITS) {
        ASSERT_EQ(chmod("cat.db", 0640), 0);
    }
    RunResult run = run_tarnsift({"-o", "-d", "cat"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(CHECKED), std::string::npos) << run.out;
    EXPECT_EQ(read_file("cat.db"), records({4, 2, 6, 1, 3, 5, 7}));
    EXPECT_EQ(read_file("cat.old"), before);
    if (PERMISSION_BITS) {
        EXPECT_EQ(mode_of("cat.db"), 0640u);
        EXPECT_EQ(mode_of("cat.old"), 0640u);
    }
    EXPECT_EQ(names_in("."), (Names{"cat.db", "cat.old"}));
}

TEST_F(Optimize, DatabaseReachedThroughALinkIsRewrittenWhereItLies)
{
    if (!SYMBOLIC_LINKS)
        GTEST_SKIP() << "the tests make no symbolic links on Windows";
    // The default database, reached through a link: the file it names is rewritten.
    write_file("store/real.db", records({7, 6, 5, 4, 3, 2, 1}));
    ASSERT_EQ(symlink("store/real.db", "current.db"), 0);
    RunResult run = run_tarnsift({"-o"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("store/real.db"), records({4, 2, 6, 1, 3, 5, 7}));
    EXPECT_TRUE(symbolic_link_at("current.db"));
    EXPECT_EQ(read_file("current.old"), records({7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(names_in("store"), (Names{"real.db"}));
}

// The database on another file system than its backup, which the system
// cannot copy between by itself: the backup is read and written whole instead.
TEST_F(Optimize, DatabaseOnAnotherFileSystemIsBackedUpWhole)
{
#ifdef _WIN32
    GTEST_SKIP() << "the tests make no symbolic links on Windows";
#else
    struct stat here {};
    struct stat shared {};
    ASSERT_EQ(stat(".", &here), 0);
    if (stat("/dev/shm", &shared) != 0 || shared.st_dev == here.st_dev)
        GTEST_SKIP() << "no other file system at /dev/shm";
    char store[] = "/dev/shm/tarnsift-store-XXXXXX";
    ASSERT_NE(mkdtemp(store), nullptr);
    std::string content = records({7, 6, 5, 4, 3, 2, 1});
    // Large enough for many blocks of copying.
    for (unsigned k = 8; k < 40000; ++k)
        content += "p" + std::to_string(k) + "*" + std::string(32, "0123456789abcdef"[k % 16]) + "\n";
    write_file(std::string(store) + "/real.db", content);
    ASSERT_EQ(symlink((std::string(store) + "/real.db").c_str(), "current.db"), 0);
    RunResult run = run_tarnsift({"-o"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(read_file("current.old") == content);
    EXPECT_EQ(names_in("."), (Names{"current.db", "current.old"}));
    TempDirTest::remove_tree(store);
#endif
}

TEST_F(Optimize, FailuresEndWithStatusOneAndTheDatabaseUntouched)
{
    RunResult run = run_tarnsift({"-o", "-d", "missing"});
    EXPECT_EQ(run.status, 1);
    // No database: the run says there is none.
    EXPECT_EQ(run.err, "backup failed: " + reason(CODE_NO_FILE, "missing.db") + ": there is no such database\n");
    EXPECT_EQ(run.out.find("Checking database"), std::string::npos);
    EXPECT_EQ(names_in("."), Names{});

    // A backup that fails only when it is put in place (a directory holds
    // its name), while the first pass has read the database: the run tells
    // the failure alone, as when the pass had not begun.
    write_file("held.db", records({3, 1, 2}));
    make_dir("held.old/inside");
    run = run_tarnsift({"-o", "-d", "held"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "backup failed: " + reason(CODE_IS_DIRECTORY, "held.db to held.old") + "\n");
    EXPECT_EQ(run.out.find("Checking database"), std::string::npos) << run.out;
    EXPECT_EQ(read_file("held.db"), records({3, 1, 2}));
    EXPECT_EQ(names_in("held.old"), Names{"inside"});
    EXPECT_EQ(names_in("."), (Names{"held.db", "held.old"}));
    TempDirTest::remove_tree(dir() + "/held.old");
    remove("held.db");

    const struct {
        const char* name;
        std::string content;
        const char* err;
    } cases[] = {
        {"empty", "", "uh? The database seems corrupt (line 0), cannot optimize\n"},
        {"corrupt third record", records({2, 1}) + "no star\n",
         "uh? The database seems corrupt (line 2), cannot optimize\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("bad.db", c.content);
        run = run_tarnsift({"-o", "-d", "bad"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_NE(run.out.find("Checking database...\n"), std::string::npos);
        EXPECT_EQ(run.out.find("seems ok"), std::string::npos);
        EXPECT_EQ(read_file("bad.db"), c.content);
        EXPECT_EQ(read_file("bad.old"), c.content);
        EXPECT_EQ(names_in("."), (Names{"bad.db", "bad.old"}));
    }
}

TEST_F(Optimize, FullDiskLeavesTheDatabaseWhole)
{
#ifdef _WIN32
    GTEST_SKIP() << "a full disk takes a small file system mounted for the test, which only Linux offers";
#else
    make_dir("small");
    if (mount("tmpfs", "small", "tmpfs", 0, "size=100k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (error " << errno << ")";
    mounted_ = dir() + "/small";
    // Room for the database and its backup, not for the new version beside them.
    std::string before;
    for (int k = 800; k > 0; --k)
        before += record(k);
    ASSERT_GT(before.size(), 34u * 1024);
    ASSERT_LT(before.size(), 48u * 1024);
    write_file("small/cat.db", before);
    RunResult run = run_tarnsift({"-o", "-d", "small/cat"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cannot write the database file small/cat.db: " + reason("0x1c") + "\n");
    EXPECT_EQ(run.out.find("work done"), std::string::npos);
    EXPECT_EQ(read_file("small/cat.db"), before);
    EXPECT_EQ(read_file("small/cat.old"), before);
    EXPECT_EQ(names_in("small"), (Names{"cat.db", "cat.old"}));
#endif
}

namespace {

// Runs tarnsift -o -d cat with its standard output a pipe whose reader has
// gone before the first line, as under "tarnsift -o | head -1". Its exit
// status, or 128 + the signal that ended it; -1 when it did not start.
int run_optimize_output_gone()
{
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0))
        return -1;
    CloseHandle(out_read);
    HANDLE nothing = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out_write;
    startup.hStdError = nothing;
    std::string line = program_line(TARNSIFT_BINARY, {"-o", "-d", "cat"});
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessA(program_native(TARNSIFT_BINARY).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process);
    CloseHandle(out_write);
    CloseHandle(nothing);
    if (!started)
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code & 0xff);
#else
    int out[2];
    if (pipe(out) != 0)
        return -1;
    close(out[0]);
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);  // as a shell starts it
        dup2(out[1], 1);
        execl(TARNSIFT_BINARY, TARNSIFT_BINARY, "-o", "-d", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
}

}  // namespace

TEST_F(Optimize, RunsToTheEndWhenStandardOutputIsGone)
{
    write_file("cat.db", records({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(run_optimize_output_gone(), 0) << "141 is the end by SIGPIPE";
    EXPECT_EQ(read_file("cat.db"), records({4, 2, 6, 1, 3, 5, 7}));
    EXPECT_EQ(names_in("."), (Names{"cat.db", "cat.old"}));
}

#ifndef _WIN32
namespace {

// Runs tarnsift with its address space limited to limit bytes; status 128 +
// signal when a signal ended it.
RunResult run_limited(const std::vector<std::string>& args, size_t limit)
{
    RunResult result;
    pid_t child = fork();
    if (child < 0)
        return result;
    if (child == 0) {
        int out = open("limited.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("limited.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        rlimit space{limit, limit};
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || setrlimit(RLIMIT_AS, &space) != 0)
            _exit(120);
        std::vector<char*> argv = {const_cast<char*>(TARNSIFT_BINARY)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(TARNSIFT_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream out("limited.out");
    std::ifstream err("limited.err");
    result.out.assign(std::istreambuf_iterator<char>(out), {});
    result.err.assign(std::istreambuf_iterator<char>(err), {});
    remove("limited.out");
    remove("limited.err");
    return result;
}

}  // namespace
#endif

TEST_F(Optimize, MemoryThatRunsOutIsReportedAndTheDatabaseKept)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit of a child's address space to set (setrlimit)";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows";
#endif
    // The least address space in which -o does a tiny database: the program,
    // its libraries and its read and write buffers.
    write_file("tiny.db", records({2, 1, 3}));
    size_t low = 1 << 20;
    size_t high = 1u << 30;
    while (high - low > (64u << 10)) {
        size_t middle = low + (high - low) / 2;
        (run_limited({"-o", "-d", "tiny"}, middle).status == 0 ? high : low) = middle;
    }
    // 600,000 records of one-character paths: the table takes 35 bytes a
    // record and 8 for its place, the sort keys 16 more.
    const size_t count = 600000;
    const size_t table = count * (35 + 8);
    std::string content;
    content.reserve(count * 36);
    for (size_t k = count; k > 0; --k) {
        char line[40];
        snprintf(line, sizeof line, "p*%032zx\n", k);
        content += line;
    }
    write_file("big.db", content);
    // Too little room for the table; then room for the table, not for sorting it.
    for (size_t room : {table / 2, table + (3u << 20)}) {
        SCOPED_TRACE(room);
        RunResult run = run_limited({"-o", "-d", "big"}, high + room);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "failed to get needed memory\n");
        EXPECT_TRUE(read_file("big.db") == content);
        EXPECT_TRUE(read_file("big.old") == content);
        EXPECT_EQ(names_in("."), (Names{"big.db", "big.old", "tiny.db", "tiny.old"}));
    }
#endif
}
