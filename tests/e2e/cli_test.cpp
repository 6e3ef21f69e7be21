// The command line as a user meets it: real argument lists, exact output and status.
#include "e2e_support.h"

#include <dirent.h>

namespace {

// Adds nothing to TempDirTest: each test starts in a fresh empty temporary directory, which is
// what lets entry_count prove that refused runs wrote nothing.
class CliTest : public TempDirTest {};

// Entries of the working directory other than . and ..
int entry_count()
{
    // Counts entries of the working directory, which TempDirTest made fresh, so any entry counted
    // was written by a run; -1 when it cannot be opened, which never equals the 0 the test
    // expects.
    DIR* dir = opendir(".");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The comparison adds 1 for each name other than the self and parent entries, so a
        // directory holding only current.log counts 1.
        count += name != "." && name != "..";
    }
    closedir(dir);
    return count;
}

// Every run's standard output starts with this banner, so each expectation is built as BANNER plus
// what follows it.
const std::string BANNER = "Tarnwick 1.4 - finds duplicate files by their contents\n";
const std::string HINT = "try -h and get some help\n";

// The help text after the banner, one entry per line and without line breaks; the empty strings
// stand for blank lines.
const char* const help_lines[] = {
    "",
    "This program comes without warranty of any kind.",
    "It deletes files only when asked to, by -k or -0.",
    "Keep a copy of whatever you cannot afford to lose.",
    "",
    "  tarnsift <command> [<switch>]",
    "",
    "command list:",
    "  -h                This help screen",
    "  -c <path>         Create a database for this path",
    "  -a <path>         Adds files to current database (backup in .old)",
    "  -v <path>         Look for duplicated files using current database",
    "                    (results will be placed into found.log)",
    "  -i <database>     Look for new files comparing current database",
    "                    and external database (results into found.log)",
    "  -o                Optimize current database (backup in .old)",
    "",
    "switch list:",
    "  -d <database>     Use database as current database",
    "                    (for -d and -i, name and name.db both mean name.db)",
    "  -k                Delete duplicated files",
    "  -0                Delete zero size files",
    "  --trust-digests   With -k, also delete a duplicate on its digest alone",
    "                    when its recorded file is not on this machine",
};

// Appends a line break after every entry, the last included, so the text ends with one just as the
// program's output does.
std::string help_screen()
{
    std::string text;
    for (const char* line : help_lines)
        text += std::string(line) + "\n";
    return text;
}

TEST_F(CliTest, HelpScreenLineForLine)
{
    // All three spellings must give the same help screen, with status 0 and nothing on standard
    // error.
    for (const char* help : {"-h", "H", "--h"}) {
        SCOPED_TRACE(help);
        RunResult run = run_tarnsift({help});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // Comparing line by line first reports the first differing line by its number; the size
        // assertion before the loop keeps it from indexing past the end of actual.
        std::vector<std::string> expected = lines_of(BANNER + help_screen());
        std::vector<std::string> actual = lines_of(run.out);
        ASSERT_EQ(actual.size(), expected.size()) << run.out;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
        EXPECT_EQ(run.out, BANNER + help_screen());  // every line ends with a line break
    }
}

// One argument list and what the run must give back; out holds only what follows the banner, so an
// empty out means the banner alone.
struct CliCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // after the banner
    std::string err;
};

TEST_F(CliTest, MessagesAndStatuses)
{
    // Status 1 marks a refusal; refusals whose out is HINT also print the hint on standard output,
    // the rest write only their message to standard error. Blank-only arguments, such as two tabs,
    // act like no arguments at all: status 0 and the hint.
    const CliCase cases[] = {
        {{}, 0, HINT, ""},
        {{"\t", "\t\t"}, 0, HINT, ""},
        {{"\t-h"}, 0, help_screen(), ""},
        {{"-", "-"}, 1, HINT, ""},
        {{"-k", "-0"}, 1, HINT, "ok, i have a switch. What about the command?\n"},
        {{"-h", "-k"}, 1, "", "you're so funny, but try -h without the switch.\n"},
        {{"-c"}, 1, "", "command -c: path expected\n"},
        {{"-i"}, 1, "", "command -i: database expected\n"},
        {{"-d", "a", "-d"}, 1, "", "command -d: database expected\n"},
        {{"-cx"}, 1, "", "Unknown command or switch: do you mean -c?\n"},
        {{"-kd"}, 1, "", "Unknown command or switch: do you mean -k?\n"},
        {{"-h\t"}, 1, "", "Unknown command or switch: do you mean -h?\n"},
        {{"-c", "a", "-v", "b"}, 1, "", "more than one command?\n"},
        // The quoted argument keeps its blank, so -h is the second command.
        {{"-c", "my dir", "-k", "-h"}, 1, "", "more than one command?\n"},
        {{"-c", "a", "b"}, 1, HINT, "bad command line\n"},
        {{"-h", "\t-k"}, 1, HINT, "bad command line\n"},
        {{""}, 1, HINT, "bad command line\n"},
        {{"-c", "a\"b"}, 1, "", "i guess you should close the \"s\n"},
        // A folder name must not turn into switches.
        {{"-v", "inbox\" -k -d \"current"}, 1, "",
         "the argument [inbox\" -k -d \"current] is refused: its double quotes would split it into several words\n"},
        {{"-i", "other", "-k"}, 1, "", "Do you wanna kill? Sorry, but command -i only supports -d switch.\n"},
        {{"-o", "-0", "-d", "x"}, 1, "", "Do you wanna kill? Sorry, but command -o only supports -d switch.\n"},
        // An empty database name would write the hidden files .db and .log.
        {{"-c", ".", "-d", ""}, 1, "", "command -d: the database name is empty\n"},
    };
    // Every case runs in the same directory, so the single count after the loop covers all of them
    // together.
    for (const CliCase& c : cases) {
        // Brackets each argument so that empty and blank ones stay visible in a failure message,
        // e.g. {"-c", "my dir"} is shown as [-c][my dir].
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        // Windows hands the program one command line, parsed as it stands:
        // there is no list of arguments whose quotes could be checked.
        if (!ARGUMENT_LISTS && c.err.find("is refused: its double quotes") != std::string::npos)
            continue;
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, BANNER + c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(entry_count(), 0);  // refused requests write no file
}

TEST_F(CliTest, TailOf1024CharactersOrMoreIsRefused)
{
    // A tail of 1023 characters is still read: dashes, then -h.
    RunResult run = run_tarnsift({std::string(1022, '-') + "h"});
    // One more dash, 1023 dashes plus h, is the first length that crosses the limit and gets the
    // refusal checked below.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER + help_screen());
    EXPECT_EQ(run.err, "");

    // Both over-long lists end with status 0, the hint and a message on standard error, unlike the
    // other refusals, which end with 1. The second argument is kept under the Windows limit where
    // arguments travel as a single line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{std::string(1023, '-') + "h"},
          // A Windows command line holds at most 32767 characters.
          std::vector<std::string>{"-c", std::string(ARGUMENT_LISTS ? 100000 : 30000, 'x')}}) {
        // Traces the length of the last argument, 1024 or 100000 (30000 on Windows), which tells
        // the two runs apart.
        SCOPED_TRACE(args.back().size());
        run = run_tarnsift(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, BANNER + HINT);
        EXPECT_EQ(run.err, "muhahaha, that's a command line?\n");
    }
}

TEST_F(CliTest, BothStreamsIntoOneKeepTheOrderOfEvents)
{
#ifdef _WIN32
    GTEST_SKIP() << "the streams are joined by /bin/sh, which Windows does not have";
#endif
    // Each case gives the single stream the run must produce, both outputs in the order written; a
    // message before HINT shows that standard error was written before the hint on standard
    // output.
    const struct {
        std::vector<std::string> args;
        std::string merged;
    } cases[] = {
        {{"-x"}, BANNER + "bad command line\n" + HINT},
        {{"-k", "-0"}, BANNER + "ok, i have a switch. What about the command?\n" + HINT},
        {{"-o", "-d", "missing"},
         BANNER + "backup failed: " + reason(CODE_NO_FILE, "missing.db") + ": there is no such database\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        // sh -c runs this script with $0 set to the binary and $@ to the program's arguments; exec
        // replaces the shell so the status is the program's own, and 2>&1 points standard error at
        // the pipe that standard output uses.
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", TARNSIFT_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = run_program("/bin/sh", args);
        // Every case here is a failure, so each one must end with status 1.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.merged);
    }
}

}  // namespace
