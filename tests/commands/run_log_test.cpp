#include "commands/commands.h"
#include "commands/run_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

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
        const char* tmp = getenv("TMPDIR");
        name_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnsift-log-XXXXXX";
        int fd = mkstemp(name_.data());
        ASSERT_GE(fd, 0);
        close(fd);
    }
    void TearDown() override { unlink(name_.c_str()); }

    std::string written()
    {
        std::ifstream file(name_, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string name_;
};

const char* const stars = "*** *** *** *** *** *** *** *** *** *** *** ***";

TEST_F(LogFile, ElapsedTimeBorrowsFieldByField)
{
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
        RunLog log;
        log.file = fopen(name_.c_str(), "w");
        ASSERT_NE(log.file, nullptr);
        log_elapsed(&log, c.start, c.end);
        ASSERT_TRUE(log_close(&log));
        EXPECT_EQ(written(), std::string(" Time elapsed:   ") + c.shown + "\n\n" + stars + "\n\n");
    }
}

TEST_F(LogFile, HeaderQuotesTheCommandLineAndBlocksKeepTheirLayout)
{
    log_set_command_line("/usr/bin/tarnsift -c \"My Files\" -k");
    RunLog log;
    ASSERT_TRUE(log_open(&log, name_.c_str()));
    ScanCounters counters;
    counters.duplicates = 2;
    counters.deleted = 1;
    counters.directories = 3;
    log_scan_statistics(&log, "Added", "current", "My Files", 7, counters);
    log_scan_statistics(&log, "New", "db", "x", 0, ScanCounters{});
    log_new_files_statistics(&log, "current", "other", 5, 4);
    ASSERT_TRUE(log_close(&log));
    EXPECT_EQ(written(), std::string(stars) +
                             "\n\nTarnwick 1.4 LOG\nCommand line: /usr/bin/tarnsift -c \"My Files\" -k\n\n"
                             "\nStadistical data...\n\n       Target:   current\n         Path:   My Files\n"
                             "  Files found:   7\n  Directories:   3\n        Added:   5\n   Duplicated:   2\n"
                             "      Deleted:   1\n"
                             "\nStadistical data...\n\n       Target:   db\n         Path:   x\n"
                             "  Files found:   0\n  Directories:   0\n          New:   0\n   Duplicated:   0\n"
                             "      Deleted:   0\n"
                             "\nStadistical data...\n\n       Target:   current\n  External db:   other\n"
                             "          New:   1\n   Duplicated:   4\n");
}

TEST(RunLog, FailedWriteIsReported)
{
    RunLog log;
    ASSERT_TRUE(log_open(&log, "/dev/full"));
    // Capturing flushes every stream, so the error may be met before log_close.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(log_close(&log));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("unable to write the log file /dev/full: error 0x", 0), 0u);
}

}  // namespace
