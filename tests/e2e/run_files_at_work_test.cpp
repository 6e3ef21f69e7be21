// The files of runs at work beside one database, on every system: a standard
// error nobody reads holds a run at a known point in its walk, holding its
// lock and its files. The lock orders writers, readers do not wait, a run
// killed leaves temporary files the next writer removes, and -0 leaves the
// files of a writer at work.
#include "e2e/run_log_support.h"

namespace {

using RunFiles = TempDirTest;

// Whether the run could be started.
bool started(const Started& run)
{
#ifdef _WIN32
    return run.process != nullptr;
#else
    return run.pid > 0;
#endif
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
        if (line.rfind("file ", 0) != 0 || !contains(line, native_path("/empty-")) ||
            !contains(line, " has zero size, ignored"))
            return false;
    return true;
}

// Two writers of one catalogue at once: the second waits for the first and
// adds to what the first saved. The barrier is the first run's standard
// error: once it has written there, it holds the lock, and it cannot end
// before the test reads the rest.
TEST_F(RunFiles, SecondWriterWaitsForTheFirstAndBothRecordsAreKept)
{
    write_file("current.db", std::string("base/x*") + MD5_XYZ + "\n");
    write_empty_files("tree1");
    write_file("tree2/d", "def");

    Started first = start_tarnsift({"-a", "tree1"});
    ASSERT_TRUE(started(first));
    ASSERT_TRUE(err_more(&first)) << "the first run never reached its walk";
    Started second = start_tarnsift({"-a", "tree2"});
    ASSERT_TRUE(started(second));
    EXPECT_TRUE(err_until(&second, "waiting for another run on current...\n")) << second.err_text;

    RunResult one = started_finish(&first);
    RunResult two = started_finish(&second);

    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(only_empty_files_reported(one.err));
    EXPECT_TRUE(contains(one.out, "work done\n"));
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.err, "waiting for another run on current...\n");
    EXPECT_TRUE(contains(two.out, "2 lines in database\n")) << two.out;
    // Pre-order of the index: the root, then its lower side, where both went.
    EXPECT_EQ(read_file("current.db"), std::string("base/x*") + MD5_XYZ + "\n" + native_path("tree1/duplicate-10000*") +
                                           MD5_ABC + "\n" + native_path("tree2/d*") + MD5_DEF + "\n");
    EXPECT_EQ(read_file("current.old"),
              std::string("base/x*") + MD5_XYZ + "\n" + native_path("tree1/duplicate-10000*") + MD5_ABC + "\n");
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
    ASSERT_TRUE(err_more(&writer));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "tree"},
                                                std::vector<std::string>{"-i", "current"}}) {
        SCOPED_TRACE(args[0]);
        RunResult run = run_tarnsift(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(exists("current.lock"));  // the writer holds it all along
    }
    EXPECT_EQ(started_finish(&writer).status, 0);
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
    ASSERT_TRUE(err_more(&killed));  // the run has its temporary file and its log
    ASSERT_TRUE(started_kill(&killed));
    EXPECT_EQ(started_finish(&killed).status, 128 + 9);  // SIGKILL's status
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
    if (SYMBOLIC_LINKS) {
        ASSERT_EQ(symlink("tree/a", "current.db.tmpLnkLnk"), 0);
    }

    RunResult run = run_tarnsift({"-a", "tree"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file("current.db"), database);
    std::vector<std::string> expected = lookalikes;
    for (const char* name : {"big", "current.db", "current.db.tmpDirDir", "current.log", "current.old", "tree"})
        expected.push_back(name);
    if (SYMBOLIC_LINKS)
        expected.push_back("current.db.tmpLnkLnk");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in("."), expected);
    for (const std::string& name : lookalikes)
        EXPECT_EQ(read_file(name), "keep me") << name;
}

// -0 over the directory of a writer at work: its new database is still an
// empty temporary file, which must stay, or the writer's save fails.
TEST_F(RunFiles, ZeroLeavesTheFilesOfAWriterAtWork)
{
    write_file("store/current.db", std::string("base/x*") + MD5_XYZ + "\n");
    write_empty_files("big");
    Started writer = start_tarnsift({"-a", "big", "-d", "store/current"});
    ASSERT_TRUE(started(writer));
    ASSERT_TRUE(err_more(&writer));  // walking, its new database empty
    RunResult zero = run_tarnsift({"-c", "store", "-0", "-d", "other"});
    RunResult run = started_finish(&writer);
    EXPECT_EQ(zero.status, 0) << zero.err;
    EXPECT_TRUE(contains(read_file("other.log"), "      Deleted:   0\n")) << read_file("other.log");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(only_empty_files_reported(run.err));
    EXPECT_EQ(read_file("store/current.db"),
              std::string("base/x*") + MD5_XYZ + "\n" + native_path("big/duplicate-10000*") + MD5_ABC + "\n");
}

}  // namespace
