/*
 * Checks creating (-c) and extending (-a) a database end to end: each test writes a small tree,
 * runs the program in a fresh directory, and compares the database text, the log with its elapsed
 * time masked, and the directory listing. Expected records are written as path*digest lines and
 * passed through native_path, so one expectation serves both separators. Besides the plain runs,
 * the tests cover zero size files, deletion under -k, empty and unreadable databases, a failed
 * backup, logs and locks that cannot be made, and a write cut short by a file size limit.
 */
#include "e2e/run_log_support.h"

#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

using CreateAdd = TempDirTest;

// The forms shell completion writes: a directory with its separator, a
// database with its ending. Both name what they would without.
TEST_F(CreateAdd, TrailingSeparatorsAndTheDatabaseEndingChangeNothing)
{
    // Both files hold the same text, so b is reported as a duplicate of a and only a is recorded.
    write_file("tree/a", "abc");
    write_file("tree/sub/b", "abc");
    std::string separator(1, WINDOWS ? '\\' : '/');
    for (const std::string& start : {std::string("tree/"), "tree" + separator + separator}) {
        SCOPED_TRACE(start);
        // The database is named with its ending, yet the files written must be friend.db and
        // friend.log, not friend.db.db.
        RunResult run = run_tarnsift({"-c", start, "-d", "friend.db"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file("friend.db"), native_path("tree/a*") + MD5_ABC + "\n");
        EXPECT_EQ(mask_elapsed(read_file("friend.log")),
                  log_header({"-c", start, "-d", "friend.db"}) + native_path("tree/sub/b is a duplicate of tree/a\n") +
                      scan_block("Added", "friend", start, {2, 2, 1, 0, "3 B by the duplicates; 0 B freed"}));
        // The second pass runs over the first pass's files and must still leave just these three
        // names: no lock is left behind and -c makes no backup.
        EXPECT_EQ(names_in("."), (std::vector<std::string>{"friend.db", "friend.log", "tree"}));
    }
}

// Files more than 600 characters deep (far past MAX_PATH on Windows) are
// read, recorded, and deleted under -k like any other.
TEST_F(CreateAdd, DeepTreeIsCataloguedAndItsDuplicateDeleted)
{
    // Six components of 100 letters after tree give a directory path of 4 + 6 * 101 = 610
    // characters before the file name.
    std::string deep = "tree";
    for (char letter : {'p', 'q', 'r', 's', 't', 'u'})
        deep += "/" + std::string(100, letter);
    write_file(deep + "/a", "abc");
    write_file(deep + "/b", "abc");
    write_file(deep + "/c", "def");
    // Confirms the deep file was really written, so a later failure points at the program and not
    // at the setup.
    ASSERT_TRUE(entry_exists(deep + "/b"));
    RunResult run = run_tarnsift({"-c", "tree", "-k"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The log names b as a duplicate and then its deletion, both with the full deep path.
    EXPECT_EQ(mask_elapsed(read_file("current.log")),
              log_header({"-c", "tree", "-k"}) +
                  native_path(deep + "/b is a duplicate of " + deep + "/a\ndeleted " + deep + "/b\n") +
                  scan_block("Added", "current", "tree", {3, 7, 1, 1, "3 B by the duplicates; 3 B freed"}));
    // Only a and c stay recorded; the deleted duplicate b is absent from the database.
    EXPECT_EQ(read_file("current.db"),
              native_path(deep + "/a*" + MD5_ABC + "\n" + deep + "/c*" + MD5_DEF + "\n"));
    EXPECT_TRUE(entry_exists(deep + "/a"));
    EXPECT_FALSE(entry_exists(deep + "/b"));
    EXPECT_TRUE(entry_exists(deep + "/c"));
}

TEST_F(CreateAdd, CreateKeepsTheFirstOfThreeEqualFilesAndDeletesTheOthersUnderK)
{
    // Three files with equal contents: the expected log keeps tree/a and shows each of b and c
    // deleted right after it is named a duplicate.
    write_file("tree/a", "abc");
    write_file("tree/b", "abc");
    write_file("tree/c", "abc");
    write_file("tree/sub/d", "def");
    RunResult run = run_tarnsift({"-c", "tree", "-k"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Progress messages go to standard output; contains allows any other text around them.
    EXPECT_TRUE(contains(run.out, "Building database, please wait...\nSaving database...\nwork done\n")) << run.out;
    EXPECT_EQ(mask_elapsed(read_file("current.log")),
              log_header({"-c", "tree", "-k"}) +
                  native_path("tree/b is a duplicate of tree/a\ndeleted tree/b\n"
                              "tree/c is a duplicate of tree/a\ndeleted tree/c\n") +
                  scan_block("Added", "current", "tree", {4, 2, 2, 2, "6 B by the duplicates; 6 B freed"}));
    EXPECT_EQ(read_file("current.db"),
              native_path(std::string("tree/a*") + MD5_ABC + "\ntree/sub/d*" + MD5_DEF + "\n"));
    EXPECT_TRUE(exists("tree/a"));
    EXPECT_FALSE(exists("tree/b"));
    EXPECT_FALSE(exists("tree/c"));
    // A fresh directory has no previous database, so -c leaves no .old backup.
    EXPECT_FALSE(exists("current.old"));
}

TEST_F(CreateAdd, EmptyFilesAreReportedOrDeletedAndNeverRecorded)
{
    // Each case pairs the switches with the expected standard error; deleted is both a flag for
    // whether the empty file is gone and the count handed to scan_block.
    const struct {
        std::vector<std::string> args;
        const char* err;
        int deleted;
    } cases[] = {
        {{"-c", "tree"}, "file tree/empty has zero size, ignored\n", 0},
        {{"-c", "tree", "-0"}, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        // Rewritten on every pass because the -0 case removes tree/empty; the current.db left by
        // the first pass is replaced by the second -c.
        write_file("tree/empty", "");
        write_file("tree/full", "abc");
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, native_path(c.err));
        // Without -0 the empty file stays and is named on standard error; with -0 it is deleted,
        // and only the log records that.
        EXPECT_EQ(exists("tree/empty"), c.deleted == 0);
        // In both cases the empty file is never recorded, so the database holds only full.
        EXPECT_EQ(read_file("current.db"), native_path(std::string("tree/full*") + MD5_ABC + "\n"));
        EXPECT_EQ(mask_elapsed(read_file("current.log")),
                  log_header(c.args) + (c.deleted != 0 ? native_path("deleted tree/empty\n") : "") +
                      scan_block("Added", "current", "tree", {1, 1, 0, c.deleted}));
    }
}

TEST_F(CreateAdd, AddReportsTheSharedFileAddsTheRestAndKeepsABackup)
{
    write_file("tree1/a", "abc");
    write_file("tree1/b", "def");
    // The first database, named cat, records a and b from tree1.
    ASSERT_EQ(run_tarnsift({"-c", "tree1", "-d", "cat"}).status, 0);
    const std::string before = read_file("cat.db");
    ASSERT_EQ(before, native_path(std::string("tree1/a*") + MD5_ABC + "\ntree1/b*" + MD5_DEF + "\n"));
    // tree2/x shares its contents with tree1/a, while tree2/y is new.
    write_file("tree2/x", "abc");
    write_file("tree2/y", "ghi");
    RunResult run = run_tarnsift({"-d", "cat", "-a", "tree2"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contains(run.out, "Loading database, please wait...\n2 lines in database\n"
                                  "Building new database, please wait...\nSaving database...\nwork done\n"))
        << run.out;
    // -a keeps the previous database in cat.old, byte for byte.
    EXPECT_EQ(read_file("cat.old"), before);
    // Pre-order of the grown index: the root, its lower side, then the new node below.
    EXPECT_EQ(read_file("cat.db"), before + native_path("tree2/y*") + MD5_GHI + "\n");
    // The log names only x, which is not added; y is added without a line of its own.
    EXPECT_EQ(mask_elapsed(read_file("cat.log")),
              log_header({"-d", "cat", "-a", "tree2"}) + native_path("tree2/x is a duplicate of tree1/a\n") +
                  scan_block("Added", "cat", "tree2", {2, 1, 1, 0, "3 B by the duplicates; 0 B freed"}));
}

TEST_F(CreateAdd, AddOnAnEmptyDatabaseChangesNothing)
{
    // An empty current.db holds no records at all.
    write_file("current.db", "");
    write_file("tree/a", "abc");
    RunResult run = run_tarnsift({"-a", "tree"});
    // Status 1 with two messages, the corrupt-line warning and then the advice, while neither the
    // database nor any backup is written.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "uh? The database seems corrupt (line 0), don't expect reliable results\n"
                       "The database is empty, use -c instead\n");
    EXPECT_TRUE(contains(run.out, "0 lines in database\nwork done\n")) << run.out;
    EXPECT_EQ(read_file("current.db"), "");
    EXPECT_FALSE(exists("current.old"));
    // The log still gets its header and an empty summary block.
    EXPECT_EQ(mask_elapsed(read_file("current.log")),
              log_header({"-a", "tree"}) + scan_block("Added", "current", "tree", {}));
}

// A database with text of which not even the first record reads is not
// empty: following the advice to use -c would replace it without a backup.
TEST_F(CreateAdd, AddOnADatabaseWhoseFirstRecordDoesNotReadChangesNothing)
{
    // Each case is a database whose first record does not read, paired with the verdict that must
    // follow the shared warning; only white space counts as empty.
    const struct {
        const char* name;
        std::string content;
        const char* verdict;
    } cases[] = {
        {"only white space", " \n\t\r\n\n", "The database is empty, use -c instead\n"},
        {"no star", "photos/a " + std::string(MD5_ABC) + "\n", "the database current.db was left unchanged\n"},
        {"no path", "*" + std::string(MD5_ABC) + "\n", "the database current.db was left unchanged\n"},
        {"no digest", "photos/a*\nphotos/b*" + std::string(MD5_DEF) + "\n",
         "the database current.db was left unchanged\n"},
        {"path too long", std::string(1024, 'p') + "*" + MD5_ABC + "\n",
         "the database current.db was left unchanged\n"},
        {"text after blank lines", "\n\n   x", "the database current.db was left unchanged\n"},
    };
    // The same tree and the same run serve every case; current.db is rewritten before each one.
    write_file("tree/a", "abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("current.db", c.content);
        RunResult run = run_tarnsift({"-a", "tree"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("uh? The database seems corrupt (line 0), don't expect reliable results\n") +
                               c.verdict);
        EXPECT_TRUE(contains(run.out, "0 lines in database\nwork done\n")) << run.out;
        // The database must come back exactly as it was written, whatever its flaw.
        EXPECT_EQ(read_file("current.db"), c.content);
        EXPECT_FALSE(exists("current.old"));
        EXPECT_EQ(mask_elapsed(read_file("current.log")),
                  log_header({"-a", "tree"}) + scan_block("Added", "current", "tree", {}));
    }
}

// A backup that cannot be written (here a directory holds its name) is
// reported; the run still saves the grown database.
TEST_F(CreateAdd, AddReportsAFailedBackup)
{
    write_file("tree1/a", "abc");
    ASSERT_EQ(run_tarnsift({"-c", "tree1"}).status, 0);
    const std::string before = read_file("current.db");
    // A directory named current.old, with an entry inside so that it is not empty, holds the
    // backup's name.
    make_dir("current.old/inside");
    write_file("tree2/b", "def");
    RunResult run = run_tarnsift({"-a", "tree2"});
    // The failed backup alone makes the status 1, even though the grown database is saved.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "backup failed: " + reason(CODE_IS_DIRECTORY, "current.db to current.old") + "\n");
    EXPECT_TRUE(contains(run.out, "Building new database, please wait...\nSaving database...\nwork done\n"))
        << run.out;
    // The new record is appended after the previous text.
    EXPECT_EQ(read_file("current.db"), before + native_path("tree2/b*") + MD5_DEF + "\n");
    // The directory that took the backup's name is left untouched.
    EXPECT_EQ(names_in("current.old"), std::vector<std::string>{"inside"});
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"current.db", "current.log", "current.old", "tree1", "tree2"}));
}

TEST_F(CreateAdd, AddWithoutADatabaseEndsAfterTheLogHeader)
{
    write_file("tree/a", "abc");
    RunResult run = run_tarnsift({"-a", "tree"});
    // A missing database ends the run with 255, not with the status 1 that other failures give.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "cannot open the database file current.db: " + reason(CODE_NO_FILE) + "\n");
    // The log is created before the database is opened, so it holds the header and nothing after
    // it.
    EXPECT_EQ(read_file("current.log"), log_header({"-a", "tree"}));
    EXPECT_FALSE(exists("current.db"));
    EXPECT_TRUE(exists("tree/a"));
}

TEST_F(CreateAdd, FailuresEndWithTheirStatus)
{
    write_file("tree/a", "abc");
    make_dir("logdir.log");  // a log that cannot be created, even by root
    // A valid one-record database under the same base name; the check after the loop proves no run
    // changed it.
    write_file("logdir.db", std::string("tree/a*") + MD5_ABC + "\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-c", "tree", "-d", "logdir"}, 1, "cannot create the log file logdir.log: " + reason(CODE_IS_DIRECTORY) + "\n"},
        {{"-a", "tree", "-d", "logdir"}, 1, "cannot create the log file logdir.log: " + reason(CODE_IS_DIRECTORY) + "\n"},
        // The lock beside the database is taken first, and cannot be either.
        {{"-c", "tree", "-d", "missing/db"}, 1,
         "cannot lock the database with missing/db.lock: " + reason(CODE_NO_DIRECTORY) + "\n"},
    };
    for (const auto& c : cases) {
        // args[0] and args[3] are the command and the database name, e.g. -c logdir.
        SCOPED_TRACE(c.args[0] + " " + c.args[3]);
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        // No run reaches the end of its work.
        EXPECT_FALSE(contains(run.out, "work done"));
    }
    EXPECT_EQ(read_file("logdir.db"), std::string("tree/a*") + MD5_ABC + "\n");
    // Failing to lock does not create the missing directory.
    EXPECT_FALSE(exists("missing"));
}

// A write that fails half way (here: a file size limit the run inherits)
// leaves the previous database whole and ends with status 1.
TEST_F(CreateAdd, FailedWriteLeavesThePreviousDatabaseWhole)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file size limit a child inherits (RLIMIT_FSIZE)";
#else
    // Each file's contents differ by its number, so none is a duplicate and all forty must be
    // recorded.
    for (int i = 0; i < 40; ++i)
        write_file("tree/file" + std::to_string(i), "contents " + std::to_string(i));
    // A previous database whose text must survive both failed runs.
    write_file("current.db", std::string("old/a*") + MD5_ABC + "\n");
    rlimit saved;
    // The limit is lowered in the test process itself so that both spawned runs inherit it; saved
    // holds the old one so it can be restored right after.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1000;  // the log fits, the database of 40 records does not
    auto previous = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of a signal
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RunResult create = run_tarnsift({"-c", "tree"});
    RunResult add = run_tarnsift({"-a", "tree"});
    // Restored before any check, so a failed expectation cannot leave the limit in place for later
    // tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    for (const RunResult* run : {&create, &add}) {
        EXPECT_EQ(run->status, 1);
        EXPECT_TRUE(contains(run->err, "error 0x1b")) << run->err;  // EFBIG
    }
    EXPECT_EQ(read_file("current.db"), std::string("old/a*") + MD5_ABC + "\n");
    // current.old comes from the backup the -a run makes; no partial or temporary file is left
    // beside the database.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"current.db", "current.log", "current.old", "tree"}));
#endif
}

}  // namespace
