/*
 * End-to-end tests of the -v mode, which scans a tree against the catalogue that -c wrote and
 * records each duplicate in found.log. A duplicate is either a copy of a catalogued file or a
 * later copy of a file met earlier in the same scan. Files are deleted only when the run is given
 * -k and -0, and the catalogue stays byte for byte the same. Other tests check the exit status of
 * failed runs, that unreadable files and directories are only warnings, and that directories past
 * the path limit are refused.
 */
#include "e2e/run_log_support.h"

namespace {

using Verify = TempDirTest;

TEST_F(Verify, ReportsCopiesOfCataloguedFilesAndCopiesInsideTheTree)
{
    write_file("tree/a", "abc");
    ASSERT_EQ(run_tarnsift({"-c", "tree"}).status, 0);
    write_file("other/b", "abc");    // a copy of the catalogued file
    write_file("other/c/d", "def");  // new, then copied within the tree
    write_file("other/c/e", "def");
    write_file("other/empty", "");
    const std::string database = read_file("current.db");
    RunResult run = run_tarnsift({"-v", "other"});
    EXPECT_EQ(run.status, 0);
    // The empty file is named only on stderr; it is neither digested nor counted.
    EXPECT_EQ(run.err, native_path("file other/empty has zero size, ignored\n"));
    EXPECT_TRUE(contains(run.out, "Loading database, please wait...\n1 lines in database\n"
                                  "Looking for duplicated files, please wait...\nwork done\n"))
        << run.out;
    // b and c/e are the duplicates, 3 B each, which gives the 6 B; the empty file is not among the
    // 3 files found.
    EXPECT_EQ(mask_elapsed(read_file("found.log")),
              log_header({"-v", "other"}) +
                  native_path("other/b is a duplicate of tree/a\nother/c/e is a duplicate of other/c/d\n") +
                  scan_block("New", "current", "other", {3, 2, 2, 0, "6 B by the duplicates; 0 B freed"}));
    // Without -k and -0 nothing is deleted: a dry run of -v -k.
    for (const char* path : {"other/b", "other/c/d", "other/c/e", "other/empty"})
        EXPECT_TRUE(exists(path)) << path;

    // -0 also deletes the zero-size file, so three deletions appear, yet only 6 B are freed.
    run = run_tarnsift({"-v", "other", "-k", "-0"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(mask_elapsed(read_file("found.log")),
              log_header({"-v", "other", "-k", "-0"}) +
                  native_path("other/b is a duplicate of tree/a\ndeleted other/b\n"
                              "other/c/e is a duplicate of other/c/d\ndeleted other/c/e\ndeleted other/empty\n") +
                  scan_block("New", "current", "other", {3, 2, 2, 3, "6 B by the duplicates; 6 B freed"}));
    EXPECT_FALSE(exists("other/b"));
    EXPECT_FALSE(exists("other/c/e"));
    EXPECT_FALSE(exists("other/empty"));
    EXPECT_TRUE(exists("other/c/d"));
    EXPECT_TRUE(exists("tree/a"));
    // Even after deletions, -v leaves the catalogue untouched.
    EXPECT_EQ(read_file("current.db"), database);
}

TEST_F(Verify, TwoRunsLeaveTheDatabaseByteForByte)
{
    write_file("tree/a", "abc");
    write_file("tree/b", "def");
    ASSERT_EQ(run_tarnsift({"-c", "tree"}).status, 0);
    const std::string database = read_file("current.db");
    write_file("fresh/x", "ghi");
    write_file("fresh/y", "xyz");
    // A second round proves that the first added nothing: fresh/x and fresh/y never enter
    // current.db, and no current.old backup is made.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RunResult run = run_tarnsift({"-v", "fresh"});
        EXPECT_EQ(run.status, 0);
        // Nothing shared: New equals Files found.
        EXPECT_EQ(mask_elapsed(read_file("found.log")),
                  log_header({"-v", "fresh"}) + scan_block("New", "current", "fresh", {2, 1, 0, 0}));
        EXPECT_EQ(read_file("current.db"), database);
        EXPECT_FALSE(exists("current.old"));
    }
}

TEST_F(Verify, FailuresEndWithStatusOne)
{
    write_file("tree/a", "abc");
    write_file("empty.db", "");
    // The catalogue is written by hand, so no -c run is needed before these cases.
    write_file("current.db", std::string("tree/a*") + MD5_ABC + "\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
        bool log_written;
    } cases[] = {
        {{"-v", "tree", "-d", "empty"}, 1,
         "uh? The database seems corrupt (line 0), don't expect reliable results\n"
         "I have not database to check, file is empty?\n",
         true},
        {{"-v", "tre"}, 1, "failed to scan the path: " + reason(CODE_NO_FILE, "tre") + "\n", true},
        {{"-v", "tree", "-d", "missing"}, 255, "cannot open the database file missing.db: " + reason(CODE_NO_FILE) + "\n",
         false},
    };
    // log_written says whether found.log holds the statistics once the case has run; the missing
    // database is the only case ending with 255.
    for (const auto& c : cases) {
        // The trace reads "tree" alone, or the scan path and the -d name, for example "tree
        // empty".
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[3] : ""));
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(contains(read_file("found.log"), "Stadistical data"), c.log_written);
    }
    // A directory named found.log keeps the log from being created, and that alone makes the run
    // fail.
    TempDirTest::remove_tree(dir() + "/found.log");
    make_dir("found.log");
    RunResult run = run_tarnsift({"-v", "tree"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cannot create the log file found.log: " + reason(CODE_IS_DIRECTORY) + "\n");
}

TEST_F(Verify, UnreadableFilesAndDirectoriesAreWarningsOnly)
{
    write_file("tree/a", "abc");
    ASSERT_EQ(run_tarnsift({"-c", "tree"}).status, 0);
    write_file("other/locked", "abc");
    write_file("other/closed/b", "abc");
    write_file("other/z", "abc");
#ifdef _WIN32
    // Held by another program that shares nothing: ERROR_SHARING_VIOLATION.
    const char* code = "0x20";
    UnsharedHold locked;
    UnsharedHold closed;
    ASSERT_TRUE(locked.take("other/locked"));
    ASSERT_TRUE(closed.take("other/closed"));
#else
    // Mode 0 would not stop root, so neither expected error would appear.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    // No reading for anyone: EACCES.
    const char* code = "0xd";
    ASSERT_EQ(chmod("other/locked", 0), 0);
    ASSERT_EQ(chmod("other/closed", 0), 0);
#endif
    RunResult run = run_tarnsift({"-v", "other"});
    EXPECT_EQ(run.status, 0);
    // The closed directory is reported before the locked file, and both count only as warnings, so
    // the status stays 0.
    EXPECT_EQ(run.err, "failed to scan the path: " + reason(code, native_path("other/closed")) +
                           "\nunable to create file " + native_path("other/locked") + ": " + reason(code) + "\n");
    // Only z is found and reported; the locked file and the closed directory are left out of the
    // counts.
    EXPECT_EQ(mask_elapsed(read_file("found.log")),
              log_header({"-v", "other"}) + native_path("other/z is a duplicate of tree/a\n") +
                  scan_block("New", "current", "other", {1, 1, 1, 0, "3 B by the duplicates; 0 B freed"}));
}

// A tree deeper than the short paths -v accepts is refused below that depth.
TEST_F(Verify, DirectoriesPastTheShortLimitAreRefused)
{
    write_file("tree/a", "abc");
    ASSERT_EQ(run_tarnsift({"-c", "tree"}).status, 0);
    // 5 + 200 + 1 + 60 gives the 266 characters of the deepest directory.
    std::string deep = "copy/" + std::string(200, 'd') + "/" + std::string(60, 'e');  // 266 characters
    write_file(deep + "/a", "abc");
    write_file("copy/b", "abc");
    RunResult run = run_tarnsift({"-v", "copy"});
    EXPECT_EQ(run.status, 0);
    // The refused directory is named, not the file inside it, and copy/b is still found beside it.
    EXPECT_EQ(run.err, "the path has exceeded the max length: " + native_path(deep) + "\nresults won't be reliable\n");
    EXPECT_EQ(mask_elapsed(read_file("found.log")),
              log_header({"-v", "copy"}) + native_path("copy/b is a duplicate of tree/a\n") +
                  scan_block("New", "current", "copy", {1, 2, 1, 0, "3 B by the duplicates; 0 B freed"}));
}

}  // namespace
