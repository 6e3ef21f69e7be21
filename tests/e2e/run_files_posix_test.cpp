// The files of runs at work beside one database, on POSIX systems, where a
// standard error nobody reads holds a run at a known point and other
// programs' locks are flock and record locks: the lock that orders writers,
// readers that do not wait, stale temporary files of a run killed, and the
// files of a writer at work that -0 leaves.
#include "e2e/run_log_support.h"

#include <signal.h>
#include <sys/file.h>

namespace {

using RunFiles = TempDirTest;

// A run of the binary started in the background, its output read as it comes.
struct Started {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string err_text;
};

Started start_tarnsift(const std::vector<std::string>& args)
{
    Spawned spawned = program_spawn(TARNSIFT_BINARY, args);
    Started started;
    started.pid = spawned.pid;
    started.out = spawned.out;
    started.err = spawned.err;
    return started;
}

// Waits until fd has data to read. The limit only turns a hang into a failure.
bool readable(int fd)
{
    pollfd watched = {fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&watched, 1, 60000)) < 0 && errno == EINTR) {
    }
    return ready == 1;
}

// Reads the run's standard error until it holds text; false when it ends first.
bool err_until(Started* started, const std::string& text)
{
    while (!contains(started->err_text, text)) {
        char chunk[4096];
        if (!readable(started->err))
            return false;
        ssize_t got = read(started->err, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        started->err_text.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

std::string read_rest(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

// Reads what is left of the run's output and waits for its end. Standard
// error first: a run may be held writing it, never standard output.
RunResult finish(Started* started)
{
    RunResult result;
    result.err = started->err_text + read_rest(started->err);
    result.out = read_rest(started->out);
    close(started->out);
    close(started->err);
    int wstatus = 0;
    while (waitpid(started->pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

// Empty files enough that their messages overflow a standard error nobody
// reads: a run that meets them cannot get past its walk until it is read.
// The first message is the sign that the run is walking, holding its files.
void write_empty_files(const std::string& directory)
{
    file_write(directory + "/duplicate-10000", "abc");
    for (int i = 0; i < 4000; ++i)
        file_write(directory + "/empty-" + std::to_string(10000 + i), "");
}

// Whether every line of text is a message of an empty file met.
bool only_empty_files_reported(const std::string& text)
{
    for (const std::string& line : lines_of(text))
        if (line.rfind("file ", 0) != 0 || !contains(line, "/empty-") || !contains(line, " has zero size, ignored"))
            return false;
    return true;
}

// Two writers of one catalogue at once: the second waits for the first and
// adds to what the first saved. The barrier is the first run's log, a FIFO
// that it fills: once it has written into it, it holds the lock, and it
// cannot end before the test reads the FIFO.
TEST_F(RunFiles, SecondWriterWaitsForTheFirstAndBothRecordsAreKept)
{
    write_file("current.db", std::string("base/x*") + MD5_XYZ + "\n");
    write_empty_files("tree1");
    write_file("tree2/d", "def");

    Started first = start_tarnsift({"-a", "tree1"});
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(readable(first.err)) << "the first run never reached its walk";
    Started second = start_tarnsift({"-a", "tree2"});
    ASSERT_GT(second.pid, 0);
    EXPECT_TRUE(err_until(&second, "waiting for another run on current...\n")) << second.err_text;

    RunResult one = finish(&first);
    RunResult two = finish(&second);

    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(only_empty_files_reported(one.err));
    EXPECT_TRUE(contains(one.out, "work done\n"));
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.err, "waiting for another run on current...\n");
    EXPECT_TRUE(contains(two.out, "2 lines in database\n")) << two.out;
    // Pre-order of the index: the root, then its lower side, where both went.
    EXPECT_EQ(read_file("current.db"), std::string("base/x*") + MD5_XYZ + "\ntree1/duplicate-10000*" + MD5_ABC +
                                           "\ntree2/d*" + MD5_DEF + "\n");
    EXPECT_EQ(read_file("current.old"),
              std::string("base/x*") + MD5_XYZ + "\ntree1/duplicate-10000*" + MD5_ABC + "\n");
    EXPECT_TRUE(contains(read_file("current.log"), "         Path:   tree2\n"));
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"current.db", "current.log", "current.old", "tree1", "tree2"}));
}

// Readers take no lock: -v and -i run while a writer holds it.
TEST_F(RunFiles, ReadersDoNotWaitForAWriter)
{
    write_file("current.db", std::string("tree/a*") + MD5_ABC + "\n");
    write_file("tree/a", "abc");
    write_empty_files("big");
    Started writer = start_tarnsift({"-a", "big"});
    ASSERT_TRUE(readable(writer.err));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "tree"},
                                                std::vector<std::string>{"-i", "current"}}) {
        SCOPED_TRACE(args[0]);
        RunResult run = run_tarnsift(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(exists("current.lock"));  // the writer holds it all along
    }
    EXPECT_EQ(finish(&writer).status, 0);
    EXPECT_FALSE(exists("current.lock"));
}

// A writer killed half way leaves its temporary file and its lock file; the
// next writer removes the temporary files of its catalogue, and nothing else.
TEST_F(RunFiles, StaleTemporaryFilesOfTheCatalogueAreRemovedByTheNextWriter)
{
    write_file("tree/a", "abc");
    ASSERT_EQ(run_tarnsift({"-c", "tree"}).status, 0);
    const std::string database = read_file("current.db");
    // Nobody reads the run's standard error: it cannot get past its walk, so
    // it cannot have committed when it is killed.
    write_empty_files("big");
    Started killed = start_tarnsift({"-c", "big"});
    ASSERT_TRUE(readable(killed.err));  // the run has its temporary file and its log
    ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
    EXPECT_EQ(finish(&killed).status, 128 + SIGKILL);
    std::vector<std::string> left;
    for (const std::string& name : names_in(".")) {
        if (name.rfind("current.db.tmp", 0) == 0)
            left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(exists("current.lock"));

    // A stale backup temporary file, and lookalikes that stay.
    write_file("current.old.tmpXy0123", "a backup that never ended");
    const std::vector<std::string> lookalikes = {"current.db.tmpAbC12", "current.db.tmpAbC1234", "current.db.tmp_bC123",
                                                 "other.db.tmpAbC123", "current.log.tmpAbC123", "current.dbXtmpAbC123"};
    for (const std::string& name : lookalikes)
        write_file(name, "keep me");
    make_dir("current.db.tmpDirDir");
    ASSERT_EQ(symlink("tree/a", "current.db.tmpLnkLnk"), 0);

    RunResult run = run_tarnsift({"-a", "tree"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file("current.db"), database);
    std::vector<std::string> expected = lookalikes;
    for (const char* name : {"big", "current.db", "current.db.tmpDirDir", "current.db.tmpLnkLnk", "current.log",
                             "current.old", "tree"})
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in("."), expected);
    for (const std::string& name : lookalikes)
        EXPECT_EQ(read_file(name), "keep me") << name;
}
}  // namespace

namespace {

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

// -0 over the directory of a writer at work: its new database is still an
// empty temporary file, which must stay, or the writer's save fails.
TEST_F(RunFiles, ZeroLeavesTheFilesOfAWriterAtWork)
{
    write_file("store/current.db", std::string("base/x*") + MD5_XYZ + "\n");
    write_empty_files("big");
    Started writer = start_tarnsift({"-a", "big", "-d", "store/current"});
    ASSERT_GT(writer.pid, 0);
    ASSERT_TRUE(readable(writer.err));  // walking, its new database empty
    RunResult zero = run_tarnsift({"-c", "store", "-0", "-d", "other"});
    RunResult run = finish(&writer);
    EXPECT_EQ(zero.status, 0) << zero.err;
    EXPECT_TRUE(contains(read_file("other.log"), "      Deleted:   0\n")) << read_file("other.log");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(only_empty_files_reported(run.err));
    EXPECT_EQ(read_file("store/current.db"),
              std::string("base/x*") + MD5_XYZ + "\nbig/duplicate-10000*" + MD5_ABC + "\n");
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
