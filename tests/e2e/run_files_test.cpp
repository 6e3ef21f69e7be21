// The files a run keeps beside its database: run logs that are not followed
// through links, and the lock file, which the run never digests nor leaves.
#include "e2e/run_log_support.h"

namespace {

using RunFiles = TempDirTest;

const std::string catalogue = std::string("tree/a*") + MD5_ABC + "\n";

// A log in the place of a link, or that is the database or its backup under
// another name, is refused before anything is written through it.
TEST_F(RunFiles, LogThatIsALinkOrADatabaseIsNotWritten)
{
    const struct {
        const char* name;
        const char* log;      // the log the command writes
        bool symbolic;        // the log is a symbolic link, else a hard link
        const char* target;   // what the log is a link to
        std::vector<std::string> args;
        const char* err_end;  // after "cannot create the log file <log>"
    } cases[] = {
        {"-v, found.log to a stranger's file", "found.log", true, "victim.txt", {"-v", "tree"},
         ": it is a symbolic link\n"},
        {"-i, found.log to a stranger's file", "found.log", true, "victim.txt", {"-i", "other"},
         ": it is a symbolic link\n"},
        {"-c, the log to the database", "current.log", true, "current.db", {"-c", "tree"},
         ": it is a symbolic link\n"},
        {"-a, the log to the database", "current.log", true, "current.db", {"-a", "tree"},
         ": it is a symbolic link\n"},
        {"-a, the log to nowhere", "current.log", true, "nowhere", {"-a", "tree"},
         ": it is a symbolic link\n"},
        {"-a, the log as the database", "current.log", false, "current.db", {"-a", "tree"},
         ": it is the same file as current.db\n"},
        {"-c, the log as the backup", "current.log", false, "current.old", {"-c", "tree"},
         ": it is the same file as current.old\n"},
        {"-v, found.log as the database", "found.log", false, "current.db", {"-v", "tree"},
         ": it is the same file as current.db\n"},
        {"-i, found.log as the external database", "found.log", false, "other.db", {"-i", "other"},
         ": it is the same file as other.db\n"},
    };
    write_file("tree/a", "abc");
    write_file("tree/b", "abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("current.db", catalogue);
        write_file("current.old", "the backup\n");
        write_file("other.db", std::string("x/1*") + MD5_GHI + "\n");
        write_file("victim.txt", "someone else's file\n");
        remove(c.log);
        if (c.symbolic && !SYMBOLIC_LINKS)
            continue;  // no symbolic link can be made on Windows; the hard links still are
        if (c.symbolic)
            ASSERT_EQ(symlink(c.target, c.log), 0);
        else
            ASSERT_EQ(link(c.target, c.log), 0);
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("cannot create the log file ") + c.log + c.err_end);
        EXPECT_FALSE(contains(run.out, "work done")) << run.out;
        EXPECT_EQ(read_file("current.db"), catalogue);
        EXPECT_EQ(read_file("current.old"), "the backup\n");
        EXPECT_EQ(read_file("other.db"), std::string("x/1*") + MD5_GHI + "\n");
        EXPECT_EQ(read_file("victim.txt"), "someone else's file\n");
        EXPECT_FALSE(exists("nowhere"));
        EXPECT_TRUE(exists("tree/b"));
        std::vector<std::string> names = {"current.db", "current.old", c.log, "other.db", "tree", "victim.txt"};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names_in("."), names);
        remove(c.log);
    }
}
// The lock file is one of the run's own files: an empty file in the tree
// walked, which -0 would otherwise delete, and gone when the run ends.
TEST_F(RunFiles, LockFileIsNeverDigestedAndNeverLeftBehind)
{
    write_file("a.txt", "abc");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-c", ".", "-0"}, std::vector<std::string>{"-a", "."},
          std::vector<std::string>{"-a", ".", "-0"}, std::vector<std::string>{"-o"}}) {
        SCOPED_TRACE(args.size() == 3 ? args[0] + " -0" : args[0]);
        RunResult run = run_tarnsift(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");  // not even "file ./current.lock has zero size"
        EXPECT_EQ(read_file("current.db"), native_path("./a.txt*") + MD5_ABC + "\n");
        EXPECT_FALSE(exists("current.lock"));
        if (args[0] != "-o") {
            std::string log = read_file("current.log");
            EXPECT_TRUE(contains(log, "  Files found:   1\n")) << log;
            EXPECT_TRUE(contains(log, "      Deleted:   0\n")) << log;
        }
    }
    // A database name as long as its log's name allows: the lock file's name is cut to fit.
    const std::string name(251, 'n');
    make_dir("empty");
    RunResult run = run_tarnsift({"-c", "empty", "-d", name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"a.txt", "current.db", "current.log", "current.old", "empty",
                                                        name + ".db", name + ".log"}));
    // A run that ends on a fatal condition removes it too.
    run = run_tarnsift({"-a", ".", "-d", "missing"});
    EXPECT_EQ(run.status, 255);
    EXPECT_FALSE(exists("missing.lock"));
    EXPECT_TRUE(exists("a.txt"));
}
// A database name whose last part is empty, "." or ".." would make hidden
// files (".db", ".log") in a folder, or name the folder itself: refused
// before anything is written.
TEST_F(RunFiles, DatabaseNameThatEndsInNoFileNameIsRefused)
{
    write_file("tree/a", "abc");
    make_dir("store");
    for (const std::string& name : {native_path("store/"), std::string("."), std::string(".."),
                                    native_path("store/.")}) {
        for (const char* command : {"-c", "-v"}) {
            SCOPED_TRACE(std::string(command) + " -d " + name);
            RunResult run = run_tarnsift({command, "tree", "-d", name});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "command -d: the database name " + name + " does not end with a file name\n");
            EXPECT_EQ(names_in("."), (std::vector<std::string>{"store", "tree"}));
            EXPECT_TRUE(names_in("store").empty());
        }
    }
}

}  // namespace
