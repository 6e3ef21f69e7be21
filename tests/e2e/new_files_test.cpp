/*
 * Runs tarnsift -i, which compares an external database with current.db, and checks its exit
 * status, its console text and the found.log it writes. Each test first writes current.db, mostly
 * as the two records in mine, and writes the external database before the run. The tests cover the
 * same file given as both databases, new contents, empty, missing or unreadable external files,
 * and an empty current database. After the runs that hold mine, current.db is checked to still
 * hold exactly those bytes, so -i only reads it.
 */
#include "e2e/run_log_support.h"

namespace {

using NewFiles = TempDirTest;

// Two records of the form path*digest, one per line, with two different contents that the external
// databases below can share or lack.
const std::string mine = std::string("tree/a*") + MD5_ABC + "\ntree/b*" + MD5_DEF + "\n";

TEST_F(NewFiles, DatabaseAgainstItselfHasNoNewFiles)
{
    write_file("current.db", mine);
    RunResult run = run_tarnsift({"-i", "current"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Each database is loaded and counted in turn, and both report 2 lines because the file is
    // compared with itself.
    EXPECT_TRUE(contains(run.out, "Loading database, please wait...\n2 lines in database\n"
                                  "Loading and looking for new files\nin external database, please wait...\n"
                                  "2 lines in database\nwork done\n"))
        << run.out;
    EXPECT_EQ(mask_elapsed(read_file("found.log")), log_header({"-i", "current"}) +
                                                        "New files:\n\nThere are not new files.\n" +
                                                        new_files_block("current", "current", 0, 2));
    EXPECT_EQ(read_file("current.db"), mine);
}

TEST_F(NewFiles, ListsEachNewContentOnceUnderItsFirstPath)
{
    write_file("current.db", mine);
    // Worked case: x/2 has the ABC content already in mine, x/3 repeats x/1's GHI content, and the
    // blank line is skipped, so only GHI under x/1 and XYZ under x/4 are new.
    write_file("other.db", std::string("x/1*") + MD5_GHI + "\nx/2*" + MD5_ABC + "\nx/3*" + MD5_GHI + "\n\nx/4*" +
                               MD5_XYZ + "\n");
    RunResult run = run_tarnsift({"-i", "other"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(mask_elapsed(read_file("found.log")), log_header({"-i", "other"}) + "New files:\n\nx/1\nx/4\n" +
                                                        new_files_block("current", "other", 2, 2));
    EXPECT_EQ(read_file("current.db"), mine);
}

TEST_F(NewFiles, ExternalDatabaseThatIsEmptyOrMissing)
{
    write_file("current.db", mine);
    write_file("blank.db", "");
    RunResult run = run_tarnsift({"-i", "blank"});
    EXPECT_EQ(run.status, 0);
    // An empty external file draws the corrupt warning but still ends with status 0 and the
    // verdict that nothing is new.
    EXPECT_EQ(run.err, "uh? The database seems corrupt (line 0), don't expect reliable results\n");
    EXPECT_EQ(mask_elapsed(read_file("found.log")), log_header({"-i", "blank"}) +
                                                        "New files:\n\nThere are not new files.\n" +
                                                        new_files_block("current", "blank", 0, 0));
    // Named with its ending or without, the external database is one file.
    for (const char* name : {"missing", "missing.db"}) {
        SCOPED_TRACE(name);
        run = run_tarnsift({"-i", name});
        // When the file cannot be opened, the exit status is 255 and found.log stops right after
        // its heading, with no verdict and no closing block.
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, "cannot open the database file missing.db: " + reason(CODE_NO_FILE) + "\n");
        EXPECT_EQ(read_file("found.log"), log_header({"-i", name}) + "New files:\n\n");
    }
}

TEST_F(NewFiles, ExternalDatabaseThatCannotBeReadIsNotSaidToHoldNothingNew)
{
    write_file("current.db", mine);
    // A directory named folder.db takes the place of the external database, so the read fails
    // rather than the open.
    ASSERT_EQ(dir_make("folder.db"), 0);
    RunResult run = run_tarnsift({"-i", "folder"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cannot read the database file folder.db: " + reason(CODE_IS_DIRECTORY) + "\n");
    EXPECT_EQ(mask_elapsed(read_file("found.log")),
              log_header({"-i", "folder"}) + "New files:\n\n" + new_files_block("current", "folder", 0, 0));
}

// An external database with text of which not one record reads is not one
// that holds nothing new; white space only is an empty one.
TEST_F(NewFiles, ExternalDatabaseWithNoReadableRecordIsNotSaidToHoldNothingNew)
{
    const struct {
        const char* name;
        std::string content;
        int status;
        const char* verdict;
    } cases[] = {
        {"no star", "x/1 " + std::string(MD5_GHI) + "\n", 1, ""},
        {"no path", "*" + std::string(MD5_GHI) + "\n", 1, ""},
        {"text after white space", "\n \t\nx", 1, ""},
        {"white space only", "\n \t\n\n", 0, "There are not new files.\n"},
    };
    write_file("current.db", mine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("other.db", c.content);
        RunResult run = run_tarnsift({"-i", "other"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "uh? The database seems corrupt (line 0), don't expect reliable results\n");
        EXPECT_TRUE(contains(run.out, "0 lines in database\nwork done\n")) << run.out;
        EXPECT_EQ(mask_elapsed(read_file("found.log")), log_header({"-i", "other"}) + "New files:\n\n" +
                                                            c.verdict + new_files_block("current", "other", 0, 0));
        // The external database is only read, never rewritten, even when it is corrupt.
        EXPECT_EQ(read_file("other.db"), c.content);
    }
}

TEST_F(NewFiles, EmptyCurrentDatabaseNeverOpensTheExternalOne)
{
    write_file("current.db", "");
    // The external database does not exist, yet no cannot-open error appears, because the empty
    // current database ends the run first with status 1.
    RunResult run = run_tarnsift({"-i", "missing"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "uh? The database seems corrupt (line 0), don't expect reliable results\n"
                       "I have not database to check, file is empty?\n");
    EXPECT_TRUE(contains(run.out, "0 lines in database\nwork done\n")) << run.out;
    EXPECT_EQ(mask_elapsed(read_file("found.log")),
              log_header({"-i", "missing"}) + "New files:\n\n" + new_files_block("current", "missing", 0, 0));
}

}  // namespace
