/*
 * Tests of the run log. They cover the elapsed-time line, the header and statistics blocks, the
 * refusal of a log path that is a link, shares a file with a database, or is not a regular file,
 * and the report of a write that fails at close. LogFile gives each test an empty temporary file
 * made with mkstemp. LogPlace gives each test a directory holding a database, its backup and an
 * unrelated file. Each test opens a RunLog, writes through the log functions, closes it, and then
 * compares the whole file or the captured stderr.
 */
#include "commands/commands.h"
#include "commands/run_log.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Sets only the time-of-day fields, which are all the elapsed-time cases need; each is narrowed to
// uint16_t.
SystemTime clock_time(int hour, int minute, int second, int milliseconds)
{
    SystemTime time;
    time.hour = static_cast<uint16_t>(hour);
    time.minute = static_cast<uint16_t>(minute);
    time.second = static_cast<uint16_t>(second);
    time.milliseconds = static_cast<uint16_t>(milliseconds);
    return time;
}

// Everything written to a log in a temporary file, read back after closing it.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty TMPDIR counts as unset, so the template never starts with a bare slash.
        const char* tmp = getenv("TMPDIR");
        name_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnsift-log-XXXXXX";
        // mkstemp rewrites the XXXXXX in place, which is why the string's own buffer is passed;
        // the descriptor is closed at once because each test reopens the file by name.
        int fd = mkstemp(name_.data());
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override { unlink(name_.c_str()); }

    std::string written()
    {
        // Read back in binary so that line ends are compared byte for byte.
        std::ifstream file(name_, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string name_;
};

// The separator line. It opens the header and follows the elapsed-time line.
const char* const stars = "*** *** *** *** *** *** *** *** *** *** *** ***";

TEST_F(LogFile, ElapsedTimeBorrowsFieldByField)
{
    // Each field borrows from the next when it would go negative. Example: 10:00:59.900 to
    // 10:01:00.100 gives 100 − 900 = −800, plus 1000 is 200 with a second borrowed; then 0 − 1 −
    // 59 = −60, plus 60 is 0 with a minute borrowed; then 1 − 1 − 0 = 0, so the line reads
    // 00:00:00.200. An end earlier than the start borrows a day: 22:00 to 21:00 gives −1 + 24 =
    // 23.
    const struct {
        SystemTime start;
        SystemTime end;
        const char* shown;
    } cases[] = {
        {clock_time(10, 0, 59, 900), clock_time(10, 1, 0, 100), "00:00:00.200"},
        {clock_time(9, 59, 59, 999), clock_time(11, 0, 0, 0), "01:00:00.001"},
        {clock_time(12, 0, 0, 0), clock_time(12, 0, 0, 0), "00:00:00.000"},
        {clock_time(8, 30, 10, 0), clock_time(8, 30, 10, 5), "00:00:00.005"},
        {clock_time(1, 2, 3, 4), clock_time(13, 32, 43, 754), "12:30:40.750"},
        // Milliseconds always take three digits: 36 ms is not 360 ms.
        {clock_time(7, 0, 0, 0), clock_time(7, 0, 0, 36), "00:00:00.036"},
        {clock_time(7, 0, 0, 964), clock_time(7, 0, 1, 0), "00:00:00.036"},
        {clock_time(7, 0, 0, 0), clock_time(7, 0, 0, 99), "00:00:00.099"},
        {clock_time(7, 0, 0, 0), clock_time(7, 0, 0, 100), "00:00:00.100"},
        // Past midnight UTC the end is on the next day.
        {clock_time(23, 59, 58, 500), clock_time(0, 0, 1, 0), "00:00:02.500"},
        {clock_time(22, 0, 0, 0), clock_time(21, 0, 0, 0), "23:00:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The FILE is set by hand rather than through log_open, so the file holds only what
        // log_elapsed and log_close write.
        RunLog log;
        log.file = fopen(name_.c_str(), "wb");
        ASSERT_NE(log.file, nullptr);
        log_elapsed(&log, c.start, c.end);
        // log_close answers whether everything written reached the file; the comparison only means
        // something once it has been flushed.
        ASSERT_TRUE(log_close(&log));
        // The elapsed line is followed by a blank line, the stars, and another blank line.
        EXPECT_EQ(written(), std::string(" Time elapsed:   ") + c.shown + "\n\n" + stars + "\n\n");
    }
}

TEST_F(LogFile, HeaderQuotesTheCommandLineAndBlocksKeepTheirLayout)
{
    // Set before log_open, which copies this text into the header. The quotes around My Files must
    // come through unchanged.
    log_set_command_line("/usr/bin/tarnsift -c \"My Files\" -k");
    RunLog log;
    // No database paths are given, so there is nothing the log could be the same file as.
    ASSERT_TRUE(log_open(&log, name_.c_str(), {}));
    ScanCounters counters;
    counters.duplicates = 2;
    counters.deleted = 1;
    counters.directories = 3;
    // 35123456 bytes show as 35.1 MB, that is decimal megabytes with one decimal place, while 999
    // stays in bytes as 999 B.
    counters.duplicate_bytes = 35123456;
    counters.freed_bytes = 999;
    // The count under the label is files found less duplicates: 7 − 2 gives Added: 5. The second
    // call gets empty counters and shows zeros and 0 B.
    log_scan_statistics(&log, "Added", "current", "My Files", 7, counters);
    log_scan_statistics(&log, "New", "db", "x", 0, ScanCounters{});
    // Of 5 files, 4 are duplicates, so New: 1 and Duplicated: 4. This block has no Files found
    // line, and it names the external database.
    log_new_files_statistics(&log, "current", "other", 5, 4);
    ASSERT_TRUE(log_close(&log));
    EXPECT_EQ(written(), std::string(stars) +
                             "\n\nTarnwick 1.4 LOG\nCommand line: /usr/bin/tarnsift -c \"My Files\" -k\n\n"
                             "\nStadistical data...\n\n       Target:   current\n         Path:   My Files\n"
                             "  Files found:   7\n  Directories:   3\n        Added:   5\n   Duplicated:   2\n"
                             "      Deleted:   1\n"
                             "  Space taken:   35.1 MB by the duplicates; 999 B freed\n"
                             "\nStadistical data...\n\n       Target:   db\n         Path:   x\n"
                             "  Files found:   0\n  Directories:   0\n          New:   0\n   Duplicated:   0\n"
                             "      Deleted:   0\n"
                             "  Space taken:   0 B by the duplicates; 0 B freed\n"
                             "\nStadistical data...\n\n       Target:   current\n  External db:   other\n"
                             "          New:   1\n   Duplicated:   4\n");
}

// A fresh directory holding a database, its backup and an unrelated file.
class LogPlace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty answer means the directory could not be made, and the test stops there.
        dir_ = temp_dir_make("tarnsift-logplace");
        ASSERT_FALSE(dir_.empty());
        // One record in the database format, path*digest, so that cat.db is a real database file.
        put("cat.db", "tree/a*900150983cd24fb0d6963f7d28e17f72\n");
        put("cat.old", "old backup\n");
        put("other.txt", "someone's file\n");
    }
    void TearDown() override
    {
        // Only the known names are removed. rmdir fails if anything else is left, so a test that
        // adds a file must remove it itself.
        for (const char* name : {"cat.db", "cat.old", "other.txt", "cat.log"})
            unlink(path(name).c_str());
        rmdir(dir_.c_str());
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    void put(const char* name, const std::string& text) const
    {
        std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
        file << text;
    }
    std::string get(const char* name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string dir_;
};

TEST_F(LogPlace, LogThatIsALinkOrADatabaseIsRefusedAndLeftAsItWas)
{
    log_set_command_line("tarnsift -c tree -d cat");
    const struct {
        const char* name;
        bool symbolic;       // the log is a symbolic link, else a hard link
        const char* target;  // what the log is a link to
        // For hard links this is only the start of the message, because the name of the matching
        // file follows it.
        const char* message_end;
    } cases[] = {
        {"link to an unrelated file", true, "other.txt", ": it is a symbolic link\n"},
        {"link to the database", true, "cat.db", ": it is a symbolic link\n"},
        {"link to nothing", true, "missing.txt", ": it is a symbolic link\n"},
        {"hard link to the database", false, "cat.db", ": it is the same file as "},
        {"hard link to the backup", false, "cat.old", ": it is the same file as "},
    };
    // Snapshots taken before the loop, to prove after each refusal that none of the three files
    // was written.
    const std::string database = get("cat.db");
    const std::string backup = get("cat.old");
    const std::string other = get("other.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where symbolic links cannot be made, only the hard-link cases run.
        if (c.symbolic && !SYMBOLIC_LINKS)
            continue;  // no symbolic link can be made here; the hard links still are
#ifndef _WIN32
        if (c.symbolic)
            ASSERT_EQ(symlink(c.target, path("cat.log").c_str()), 0);
        else
#endif
            ASSERT_EQ(hard_link_make(path(c.target), path("cat.log")), 0);
        RunLog log;
        testing::internal::CaptureStderr();
        // Both the database and its backup are passed, so log_open can refuse a log that is either
        // file under another name.
        EXPECT_FALSE(log_open(&log, path("cat.log").c_str(), {path("cat.db"), path("cat.old")}));
        std::string err = testing::internal::GetCapturedStderr();
        // rfind(…, 0) == 0 checks that err begins with the text.
        EXPECT_EQ(err.rfind("cannot create the log file " + path("cat.log") + c.message_end, 0), 0u) << err;
        // A refused open leaves no FILE behind, so a later log_close has nothing to write.
        EXPECT_EQ(log.file, nullptr);
        EXPECT_EQ(get("cat.db"), database);
        EXPECT_EQ(get("cat.old"), backup);
        EXPECT_EQ(get("other.txt"), other);
        // Refusing the link to nothing must not create the file it points at.
        EXPECT_NE(access(path("missing.txt").c_str(), F_OK), 0);
        // Removed here so that the next case can make its own link under the same name.
        ASSERT_EQ(unlink(path("cat.log").c_str()), 0);
    }
}

TEST_F(LogPlace, OrdinaryLogIsEmptiedAndWritten)
{
    log_set_command_line("tarnsift -a tree -d cat");
    // Longer than the header, so any tail left over from this text would show if the log were not
    // truncated.
    put("cat.log", "an older and much longer log than the header that replaces it\n");
    // Copies of the databases are other files, and databases that do not exist are no obstacle.
    put("copy.db", get("cat.db"));
    RunLog log;
    // copy.db has the database's content but is another file, so it is not refused; none.db does
    // not exist and is simply passed over.
    ASSERT_TRUE(log_open(&log, path("cat.log").c_str(), {path("copy.db"), path("none.db")}));
    ASSERT_TRUE(log_close(&log));
    // Only the header remains: the open truncated the old text.
    EXPECT_EQ(get("cat.log"), std::string(stars) + "\n\nTarnwick 1.4 LOG\nCommand line: tarnsift -a tree -d cat\n\n");
    // TearDown does not know this name, so it is removed here to let rmdir succeed.
    unlink(path("copy.db").c_str());
}

TEST_F(LogPlace, FailedWriteIsReported)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on the size of the files a process writes (RLIMIT_FSIZE)";
#else
    // A limit on the size of the files written makes the header's write fail
    // (EFBIG) as a full disk would, once the stream is flushed.
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going past RLIMIT_FSIZE sends SIGXFSZ, which ends the process by default. Ignored, the write
    // fails with EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);
    RunLog log;
    ASSERT_TRUE(log_open(&log, path("cat.log").c_str(), {}));
    struct rlimit tiny = before;
    // The limit is set after log_open, so the open succeeds. At 8 bytes, the header, which is
    // longer, cannot be written when close flushes it.
    tiny.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The message goes to a pipe, which the limit does not cover.
    fflush(stderr);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // The real stderr is kept in saved, and the pipe's write end takes its place as fd 2.
    int saved = dup(2);
    dup2(pipe_ends[1], 2);
    bool closed = log_close(&log);
    // The message is pushed into the pipe before fd 2 is restored.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // The write end is closed so that the read loop sees end of file. The limit is lifted before
    // anything else is written.
    close(pipe_ends[1]);
    setrlimit(RLIMIT_FSIZE, &before);
    std::string err;
    char chunk[512];
    for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
        err.append(chunk, static_cast<size_t>(got));
    close(pipe_ends[0]);
    EXPECT_FALSE(closed);
    // The message starts with the path and "error 0x"; the code that follows is not compared.
    EXPECT_EQ(err.rfind("unable to write the log file " + path("cat.log") + ": error 0x", 0), 0u) << err;
#endif
}

// Anything but a regular file in the log's place is refused at once: a FIFO
// nobody reads would hold the run, and the lock of the database's writers, for ever.
TEST_F(LogPlace, LogThatIsNotARegularFileIsRefusedAtOnce)
{
#ifdef _WIN32
    GTEST_SKIP() << "the tests make no FIFOs on Windows";
#else
    // A FIFO with no reader in the log's place. An open for writing on it would block, which is
    // why log_open must refuse it first.
    ASSERT_EQ(mkfifo(path("cat.log").c_str(), 0644), 0);
    // /dev/null is a character device, so it is also not a regular file and is refused with the
    // same message.
    for (const std::string& name : {path("cat.log"), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        RunLog log;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(log_open(&log, name.c_str(), {}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "cannot create the log file " + name + ": it is not a regular file\n");
    }
#endif
}

}  // namespace
