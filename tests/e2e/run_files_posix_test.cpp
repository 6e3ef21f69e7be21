// The files of runs on POSIX systems: other programs' locks (flock and
// record locks) on empty files -0 meets, links another user owns, FIFOs,
// and output redirected by a shell.
#include "e2e/run_log_support.h"

#include <sys/file.h>

namespace {

using RunFiles = TempDirTest;

// Another run's lock file is empty, and -0 deletes empty files: deleting it
// while held would let a third writer run beside the one holding it. An empty
// file some process holds a lock on stays, whatever the kind of lock.
TEST_F(RunFiles, EmptyFileHeldLockedIsNotDeletedByZero)
{
    write_file("a.txt", "abc");
    write_file("unheld", "");
    const struct {
        const char* name;
        int (*hold)(int fd);
    } locks[] = {
        {"current.lock", [](int fd) { return flock(fd, LOCK_EX | LOCK_NB); }},
        {"shared.lock", [](int fd) { return flock(fd, LOCK_SH | LOCK_NB); }},
        {"record.lock", [](int fd) {
             struct flock range = {};
             range.l_type = F_WRLCK;
             range.l_whence = SEEK_SET;
             return fcntl(fd, F_SETLK, &range);
         }},
    };
    std::vector<int> held;
    for (const auto& lock : locks) {
        int fd = open(lock.name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lock.hold(fd), 0) << lock.name;
        held.push_back(fd);
    }
    RunResult run = run_tarnsift({"-c", ".", "-0", "-d", "other"});
    for (int fd : held)
        close(fd);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const auto& lock : locks)
        EXPECT_TRUE(exists(lock.name)) << lock.name;
    EXPECT_FALSE(exists("unheld"));
    EXPECT_TRUE(contains(read_file("other.log"), "      Deleted:   1\n")) << read_file("other.log");
}

}  // namespace

namespace {

// The catalogue and its backup are written through a symbolic link only
// when the user running the command owns it, as the kernel follows links in
// sticky folders: another user's link would choose which file is overwritten.
TEST_F(RunFiles, CatalogueThroughAnotherUsersLinkIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a link another owner (lchown)";
    const uid_t stranger = 4242;
    const struct {
        const char* link;
        std::vector<std::string> args;
    } cases[] = {
        {"current.db", {"-c", "tree"}},
        {"current.old", {"-a", "tree"}},
        {"current.old", {"-o"}},
    };
    write_file("tree/a", "abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " through " + c.link);
        for (const char* name : {"current.db", "current.old", "current.log", "victim.txt"})
            remove(name);
        if (std::string(c.link) != "current.db")
            write_file("current.db", std::string("tree/a*") + MD5_ABC + "\n");
        write_file("victim.txt", "someone else's file\n");
        ASSERT_EQ(symlink("victim.txt", c.link), 0);
        ASSERT_EQ(lchown(c.link, stranger, stranger), 0);
        std::vector<std::string> before = names_in(".");
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("cannot write ") + c.link + ": it is a symbolic link that another user owns\n");
        EXPECT_EQ(read_file("victim.txt"), "someone else's file\n");
        EXPECT_EQ(names_in("."), before);
        // The runner's own link is written through, as before.
        ASSERT_EQ(lchown(c.link, geteuid(), getegid()), 0);
        run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(symbolic_link_at(c.link));
        EXPECT_NE(read_file("victim.txt"), "someone else's file\n");
    }
}

// A FIFO (or any file that is not a regular file) as a run log is refused at
// once: nobody reading it, the run would wait for ever holding its lock.
TEST_F(RunFiles, LogThatIsAFifoIsRefusedAtOnce)
{
    write_file("tree/a", "abc");
    write_file("current.db", std::string("tree/a*") + MD5_ABC + "\n");
    const std::string database = read_file("current.db");
    const struct {
        const char* log;
        std::vector<std::string> args;
    } cases[] = {
        {"found.log", {"-v", "tree"}},
        {"found.log", {"-i", "current"}},
        {"current.log", {"-c", "tree"}},
        {"current.log", {"-a", "tree"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        remove(c.log);
        ASSERT_EQ(mkfifo(c.log, 0644), 0);
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("cannot create the log file ") + c.log + ": it is not a regular file\n");
        EXPECT_EQ(read_file("current.db"), database);
        EXPECT_FALSE(exists("current.lock"));
        remove(c.log);
    }
}

// Standard output and error redirected into the tree walked are the run's own
// files: -0 does not delete them while they are still empty, nor -k later.
TEST_F(RunFiles, OutputRedirectedIntoTheTreeIsTheRunsOwn)
{
    write_file("tree/a", "abc");
    write_file("tree/empty", "");
    const std::string command =
        std::string("'") + TARNSIFT_BINARY + "' -c tree -0 -k 2> tree/err.txt > tree/out.txt";
    RunResult run = run_program("/bin/sh", {"-c", command});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(exists("tree/err.txt"));
    EXPECT_EQ(read_file("tree/err.txt"), "");
    EXPECT_TRUE(contains(read_file("tree/out.txt"), "work done\n"));
    EXPECT_FALSE(exists("tree/empty"));
    EXPECT_EQ(read_file("current.db"), std::string("tree/a*") + MD5_ABC + "\n");
    EXPECT_TRUE(contains(read_file("current.log"), "deleted tree/empty\n"));
    EXPECT_FALSE(contains(read_file("current.log"), "err.txt"));
}

}  // namespace
