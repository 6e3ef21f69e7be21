/*
 * Tests the command-line parser, the dispatcher that turns a parsed line into one procedure call,
 * and the helpers that build the tail from argv or from a whole system line. Each case gives a
 * tail or an argv and the exact text expected on the out and err streams, along with either the
 * request that was read or the call a fake procedure saw. Capture turns a FILE* into a string, so
 * every message is compared to the byte. The fakes append each call to the shared string calls and
 * return the shared flag procedure_answer, so each test clears the one and sets the other before
 * it runs.
 */
#include "commands/commands.h"
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A FILE* whose text the test reads back.
#ifdef _WIN32
// No memory streams in the Windows runtime: a temporary file, read back whole.
struct Capture {
    // tmpfile gives each capture its own file, and the file is removed when the destructor closes
    // it.
    FILE* file = tmpfile();

    ~Capture() { fclose(file); }
    std::string text()
    {
        // Flushed first so ftell counts every byte written so far.
        fflush(file);
        long end = ftell(file);
        std::string text(static_cast<size_t>(end), '\0');
        rewind(file);
        // The string is cut to what fread returned, and the position then goes back to the end so
        // that later writes still append.
        size_t got = fread(text.data(), 1, text.size(), file);
        text.resize(got);
        fseek(file, 0, SEEK_END);
        return text;
    }
};
#else
struct Capture {
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream updates buffer and size on each fflush and fclose, and the buffer stays the
    // caller's to free, which is why the destructor closes before it frees.
    FILE* file = open_memstream(&buffer, &size);

    ~Capture()
    {
        fclose(file);
        free(buffer);
    }
    std::string text()
    {
        // Without this flush, buffer and size would not yet hold the latest writes.
        fflush(file);
        return std::string(buffer, size);
    }
};
#endif

const char* const HINT = "try -h and get some help\n";
const char* const BANNER = "Tarnwick 1.4 - finds duplicate files by their contents\n";
// One-letter names for the switch bits keep the table rows short; for example K | Z is what "-k
// -0" reads to.
const uint8_t D = SWITCH_DATABASE;
const uint8_t K = SWITCH_DELETE_DUPLICATES;
const uint8_t Z = SWITCH_DELETE_EMPTY;
const uint8_t T = SWITCH_TRUST_DIGESTS;

struct ParseCase {
    const char* tail;
    bool parsed;
    // Checked only for rows whose parsed is false; parsed rows must leave both streams empty,
    // except where out or err says otherwise.
    int status;  // when not parsed
    uint8_t command;
    uint8_t switches;
    const char* path;      // null: none
    const char* database;  // null: none
    // err and out hold the exact text expected on each stream, and "" means nothing was written.
    const char* err;
    const char* out;
};

// The rows pin down the grammar. A letter may follow one dash, two dashes, a dash and a blank, or
// no dash, and upper case reads as lower. A command's argument is the next word, whatever it
// starts with. A trailing ".db" is cut from the names given to -d and -i but not from paths.
// Quotes group a word only when they enclose the whole word, and a letter glued to anything else
// is refused with a hint. An empty tail is refused with status 0 and the hint on out, while blanks
// alone parse to an empty request.
const ParseCase parse_cases[] = {
    // Separators and letters.
    {"-c x", true, 0, COMMAND_CREATE, 0, "x", nullptr, "", ""},
    {"c x", true, 0, COMMAND_CREATE, 0, "x", nullptr, "", ""},
    {"--c x", true, 0, COMMAND_CREATE, 0, "x", nullptr, "", ""},
    {"- c x", true, 0, COMMAND_CREATE, 0, "x", nullptr, "", ""},
    {"-C x", true, 0, COMMAND_CREATE, 0, "x", nullptr, "", ""},
    {"-A x -K -0", true, 0, COMMAND_ADD, K | Z, "x", nullptr, "", ""},
    {"-v dir", true, 0, COMMAND_VERIFY, 0, "dir", nullptr, "", ""},
    {"-I other", true, 0, COMMAND_NEW_FILES, 0, "other", nullptr, "", ""},
    {"-O", true, 0, COMMAND_OPTIMIZE, 0, nullptr, nullptr, "", ""},
    {"-h", true, 0, COMMAND_HELP, 0, nullptr, nullptr, "", ""},
    {"-h -k", true, 0, COMMAND_HELP, K, nullptr, nullptr, "", ""},
    {"- -", true, 0, 0, 0, nullptr, nullptr, "", ""},
    {"-k -0 -k", true, 0, 0, K | Z, nullptr, nullptr, "", ""},
    {"-i other -k", true, 0, COMMAND_NEW_FILES, K, "other", nullptr, "", ""},
    {"-o -d x", true, 0, COMMAND_OPTIMIZE, D, nullptr, "x", "", ""},
    {"-c x    -k  ", true, 0, COMMAND_CREATE, K, "x", nullptr, "", ""},
    {"-c    x", true, 0, COMMAND_CREATE, 0, "x", nullptr, "", ""},
    // Arguments: taken whatever they start with; a repeated -d replaces.
    {"-d a -d b -v dir", true, 0, COMMAND_VERIFY, D, "dir", "b", "", ""},
    {"-c -k", true, 0, COMMAND_CREATE, 0, "-k", nullptr, "", ""},
    {"-c x\t-k", true, 0, COMMAND_CREATE, 0, "x\t-k", nullptr, "", ""},
    {"-d -c", true, 0, 0, D, nullptr, "-c", "", ""},
    // A database named with its ".db" ending means that file; a name that is
    // only the ending, another ending, or a path argument stays as given.
    {"-o -d friend.db", true, 0, COMMAND_OPTIMIZE, D, nullptr, "friend", "", ""},
    {"-i other.db -d \"my db.db\"", true, 0, COMMAND_NEW_FILES, D, "other", "my db", "", ""},
    {"-o -d x.db.db", true, 0, COMMAND_OPTIMIZE, D, nullptr, "x.db", "", ""},
    {"-o -d .db", true, 0, COMMAND_OPTIMIZE, D, nullptr, ".db", "", ""},
    {"-o -d dir/.db", true, 0, COMMAND_OPTIMIZE, D, nullptr, "dir/.db", "", ""},
    {"-o -d x.DB", true, 0, COMMAND_OPTIMIZE, D, nullptr, "x.DB", "", ""},
    {"-o -d x.dbx", true, 0, COMMAND_OPTIMIZE, D, nullptr, "x.dbx", "", ""},
    {"-c photos.db -d db", true, 0, COMMAND_CREATE, D, "photos.db", "db", "", ""},
    {"-v photos/ -d x.db", true, 0, COMMAND_VERIFY, D, "photos/", "x", "", ""},
    // Quoting.
    {"-c \"My Files\" -d mine", true, 0, COMMAND_CREATE, D, "My Files", "mine", "", ""},
    {"-d \"my db\" -c x", true, 0, COMMAND_CREATE, D, "x", "my db", "", ""},
    {"-c \"\"", true, 0, COMMAND_CREATE, 0, "", nullptr, "", ""},
    {"-c \" -k \" -0", true, 0, COMMAND_CREATE, Z, " -k ", nullptr, "", ""},
    {"-c a\"b c\"d -k", true, 0, COMMAND_CREATE, K, "a\"b c\"d", nullptr, "", ""},
    {"-c \"a\"\"b\"", true, 0, COMMAND_CREATE, 0, "\"a\"\"b\"", nullptr, "", ""},
    {"-c \"a b\"c", true, 0, COMMAND_CREATE, 0, "\"a b\"c", nullptr, "", ""},
    {"-c \"My Files", false, 1, 0, 0, nullptr, nullptr, "i guess you should close the \"s\n", ""},
    {"-c a\"b", false, 1, 0, 0, nullptr, nullptr, "i guess you should close the \"s\n", ""},
    {"-c \"a\" -d \"b", false, 1, 0, 0, nullptr, nullptr, "i guess you should close the \"s\n", ""},
    // Missing arguments.
    {"-c", false, 1, 0, 0, nullptr, nullptr, "command -c: path expected\n", ""},
    {"-c   ", false, 1, 0, 0, nullptr, nullptr, "command -c: path expected\n", ""},
    {"-a", false, 1, 0, 0, nullptr, nullptr, "command -a: path expected\n", ""},
    {"-v", false, 1, 0, 0, nullptr, nullptr, "command -v: path expected\n", ""},
    {"-i", false, 1, 0, 0, nullptr, nullptr, "command -i: database expected\n", ""},
    {"-d", false, 1, 0, 0, nullptr, nullptr, "command -d: database expected\n", ""},
    {"-d x -c y -d", false, 1, 0, 0, nullptr, nullptr, "command -d: database expected\n", ""},
    // Letters stand alone.
    {"-cx", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -c?\n", ""},
    {"-kd", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -k?\n", ""},
    {"-Hx", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -h?\n", ""},
    {"-a-", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -a?\n", ""},
    {"-v\"x\"", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -v?\n", ""},
    {"-i\tx", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -i?\n", ""},
    {"-o1", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -o?\n", ""},
    {"-D x", true, 0, 0, D, nullptr, "x", "", ""},
    {"-dx", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -d?\n", ""},
    {"-00", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -0?\n", ""},
    {"-c x -k\t", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -k?\n", ""},
    // One command per line.
    {"-c a -v b", false, 1, 0, 0, nullptr, nullptr, "more than one command?\n", ""},
    {"-h -H", false, 1, 0, 0, nullptr, nullptr, "more than one command?\n", ""},
    {"-o -cx", false, 1, 0, 0, nullptr, nullptr, "more than one command?\n", ""},
    // Anything else.
    {"-c a b", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"\t-h", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"-h \t-k", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"-x", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"-1", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"\"-h\"", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"-\xc3\xa9", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"-k /h", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    // The one long option, a word of its own anywhere a letter may stand.
    {"--trust-digests -v x -k", true, 0, COMMAND_VERIFY, K | T, "x", nullptr, "", ""},
    {"-a x --trust-digests -k", true, 0, COMMAND_ADD, K | T, "x", nullptr, "", ""},
    {"-c --trust-digests", true, 0, COMMAND_CREATE, 0, "--trust-digests", nullptr, "", ""},
    {"-v x ---trust-digests", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"-v x --trust-digestsx", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"-v x --Trust-digests", false, 1, 0, 0, nullptr, nullptr, "bad command line\n", HINT},
    {"-v x-- --trust-digests", true, 0, COMMAND_VERIFY, T, "x--", nullptr, "", ""},
    {"-k--trust-digests", false, 1, 0, 0, nullptr, nullptr, "Unknown command or switch: do you mean -k?\n", ""},
    // Nothing to parse.
    {"", false, 0, 0, 0, nullptr, nullptr, "", HINT},
    {"   ", true, 0, 0, 0, nullptr, nullptr, "", ""},
};

// A null expectation demands a null argument. A null where text was expected is reported as
// missing, naming the text it should have held.
void expect_argument(const char* actual, const char* expected, const char* what)
{
    if (expected == nullptr)
        EXPECT_EQ(actual, nullptr) << what;
    else if (actual == nullptr)
        ADD_FAILURE() << what << " missing, expected \"" << expected << "\"";
    else
        EXPECT_STREQ(actual, expected) << what;
}

TEST(ParseCommandLine, TailsGiveTheirRequestOrTheirMessage)
{
    for (const ParseCase& c : parse_cases) {
        // Every expectation that fails in this iteration names the tail it came from.
        SCOPED_TRACE(std::string("tail [") + c.tail + "]");
        Capture out;
        Capture err;
        CommandLine line;
        // Starts outside 0 and 1, so a refusal that leaves status unset fails the comparison.
        int status = -7;
        bool parsed = parse_command_line(c.tail, &line, &status, out.file, err.file);
        EXPECT_EQ(parsed, c.parsed);
        EXPECT_EQ(err.text(), c.err);
        EXPECT_EQ(out.text(), c.out);
        if (!parsed) {
            EXPECT_EQ(status, c.status);
            continue;
        }
        EXPECT_EQ(line.command, c.command);
        EXPECT_EQ(line.switches, c.switches);
        expect_argument(line.path, c.path, "path");
        expect_argument(line.database, c.database, "database");
    }
}

TEST(ParseCommandLine, TailOf1024CharactersOrMoreIsRefusedWithStatus0)
{
    // The lengths sit around the capacity. TAIL_CAPACITY - 1 characters is the longest tail
    // accepted, and TAIL_CAPACITY or more is refused with status 0.
    for (size_t length : {TAIL_CAPACITY - 1, TAIL_CAPACITY, TAIL_CAPACITY + 1, size_t{100000}}) {
        SCOPED_TRACE(length);
        // "-c " followed by length - 3 x's makes a tail of exactly length characters; for example,
        // a length of 10 gives "-c " and seven x's.
        std::string tail = "-c " + std::string(length - 3, 'x');
        Capture out;
        Capture err;
        CommandLine line;
        int status = -7;
        bool parsed = parse_command_line(tail.c_str(), &line, &status, out.file, err.file);
        if (length < TAIL_CAPACITY) {
            ASSERT_TRUE(parsed);
            // The path must be the whole rest of the tail, with nothing cut at the capacity; the
            // comparison runs through std::string against the parser's C string.
            EXPECT_EQ(line.path, tail.substr(3));
            EXPECT_EQ(err.text(), "");
            continue;
        }
        EXPECT_FALSE(parsed);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err.text(), "muhahaha, that's a command line?\n");
        EXPECT_EQ(out.text(), HINT);
    }
}

// Fakes that record how they were called and answer procedure_answer.
std::string calls;
// Shared by every fake. Tests that set it to false set it back to true before they end.
bool procedure_answer = true;

// Writes each call as name(argument, database, switches) with the switches in decimal, for example
// create(x, current, 0). The calls of one run are appended with no separator between them.
bool record(const char* name, const char* argument, const char* database, int switches)
{
    calls += std::string(name) + "(" + argument + ", " + database + ", " + std::to_string(switches) + ")";
    return procedure_answer;
}

// The lambdas capture nothing, so they convert to plain functions. They are listed in the order of
// the CommandProcedures fields: create, add, verify, new_files, optimize.
const CommandProcedures fakes = {
    [](const char* path, const char* database, int switches) { return record("create", path, database, switches); },
    [](const char* path, const char* database, int switches) { return record("add", path, database, switches); },
    [](const char* path, const char* database, int switches) { return record("verify", path, database, switches); },
    [](const char* external, const char* database, int switches) {
        return record("new_files", external, database, switches);
    },
    [](const char* database) {
        // optimize receives only the database, so its record shows neither an argument nor
        // switches.
        calls += std::string("optimize(") + database + ")";
        return procedure_answer;
    },
};

// The expected -h screen is whatever print_help writes, so the run test holds no second copy of
// that text.
std::string help_screen()
{
    Capture help;
    print_help(help.file);
    return help.text();
}

struct RunCase {
    const char* tail;
    int status;
    // The switches in these calls are sums of the bits. From the rows below, -d is 1, -k is 2, -0
    // is 4 and --trust-digests is 8, so "-v x -k --trust-digests" records 10.
    const char* call;  // what the procedures saw, "" for no call
    std::string out;   // after the banner
    const char* err;
};

TEST(CommandLineRun, DispatchesOrRefusesWithItsStatus)
{
    const std::string hint = HINT;
    // Among these rows, switches without a command, -h with any switch, and -i or -o with any
    // switch but -d are each refused with status 1 before any call. An empty -d name is refused,
    // but a later -d replaces it, so "-d \"\" -d x -c y" reaches create with x.
    const RunCase cases[] = {
        {"", 0, "", hint, ""},
        {"- -", 1, "", hint, ""},
        {"-k -0", 1, "", hint, "ok, i have a switch. What about the command?\n"},
        {"-d x", 1, "", hint, "ok, i have a switch. What about the command?\n"},
        {"-h", 0, "", help_screen(), ""},
        {"-h -k", 1, "", "", "you're so funny, but try -h without the switch.\n"},
        {"-d x -h", 1, "", "", "you're so funny, but try -h without the switch.\n"},
        {"-c x", 0, "create(x, current, 0)", "", ""},
        {"-c \"My Files\" -d mine", 0, "create(My Files, mine, 1)", "", ""},
        {"-d \"my db\" -c x", 0, "create(x, my db, 1)", "", ""},
        {"-a x -k -0", 0, "add(x, current, 6)", "", ""},
        {"-v dir", 0, "verify(dir, current, 0)", "", ""},
        {"-d a -d b -v dir -k", 0, "verify(dir, b, 3)", "", ""},
        {"-i other", 0, "new_files(other, current, 0)", "", ""},
        {"-i other -d mine", 0, "new_files(other, mine, 1)", "", ""},
        {"-i other -k", 1, "", "", "Do you wanna kill? Sorry, but command -i only supports -d switch.\n"},
        {"-0 -i other", 1, "", "", "Do you wanna kill? Sorry, but command -i only supports -d switch.\n"},
        {"-o", 0, "optimize(current)", "", ""},
        {"-o -d x", 0, "optimize(x)", "", ""},
        {"-o -d x.db", 0, "optimize(x)", "", ""},
        {"-i other.db -d mine.db", 0, "new_files(other, mine, 1)", "", ""},
        {"-o -0", 1, "", "", "Do you wanna kill? Sorry, but command -o only supports -d switch.\n"},
        {"-k -o", 1, "", "", "Do you wanna kill? Sorry, but command -o only supports -d switch.\n"},
        {"-c a b", 1, "", hint, "bad command line\n"},
        {"-c a -v b", 1, "", "", "more than one command?\n"},
        // An empty database name is refused before any procedure runs.
        {"-c x -d \"\"", 1, "", "", "command -d: the database name is empty\n"},
        {"-d \"\" -a x", 1, "", "", "command -d: the database name is empty\n"},
        {"-d \"\" -v x", 1, "", "", "command -d: the database name is empty\n"},
        {"-d \"\" -i x", 1, "", "", "command -d: the database name is empty\n"},
        {"-d \"\" -o", 1, "", "", "command -d: the database name is empty\n"},
        {"-d \"\" -d x -c y", 0, "create(y, x, 1)", "", ""},
        // So is a name whose last part names no file: hidden ".db" files, or a folder.
        {"-c x -d store/", 1, "", "", "command -d: the database name store/ does not end with a file name\n"},
        {"-d . -v x", 1, "", "", "command -d: the database name . does not end with a file name\n"},
        {"-d .. -a x", 1, "", "", "command -d: the database name .. does not end with a file name\n"},
        {"-d a/.. -o", 1, "", "", "command -d: the database name a/.. does not end with a file name\n"},
        {"-d / -i x", 1, "", "", "command -d: the database name / does not end with a file name\n"},
        {"-d store/.db -c x", 0, "create(x, store/.db, 1)", "", ""},
        {"-d ./cat -c x", 0, "create(x, ./cat, 1)", "", ""},
        // --trust-digests goes where -k may delete, and nowhere else.
        {"-v x -k --trust-digests", 0, "verify(x, current, 10)", "", ""},
        {"-i other --trust-digests", 1, "", "", "Do you wanna kill? Sorry, but command -i only supports -d switch.\n"},
        {"--trust-digests -o", 1, "", "", "Do you wanna kill? Sorry, but command -o only supports -d switch.\n"},
        {"-h --trust-digests", 1, "", "", "you're so funny, but try -h without the switch.\n"},
        {"--trust-digests", 1, "", hint, "ok, i have a switch. What about the command?\n"},
    };
    // Set here because an earlier test may have changed this shared answer.
    procedure_answer = true;
    for (const RunCase& c : cases) {
        SCOPED_TRACE(std::string("tail [") + c.tail + "]");
        calls.clear();
        Capture out;
        Capture err;
        EXPECT_EQ(command_line_run(c.tail, &fakes, out.file, err.file), c.status);
        EXPECT_EQ(calls, c.call);
        // Every run writes the banner to out first, whether the line succeeds or not, and the
        // row's own out text follows it.
        EXPECT_EQ(out.text(), BANNER + c.out);
        EXPECT_EQ(err.text(), c.err);
    }
}

TEST(CommandLineRun, ProcedureThatFailsGivesStatus1)
{
    // With every procedure answering false, each command must still be dispatched, and the run
    // must return 1 without adding any message of its own.
    procedure_answer = false;
    for (const char* tail : {"-c x", "-a x", "-v x", "-i x", "-o"}) {
        SCOPED_TRACE(tail);
        calls.clear();
        Capture out;
        Capture err;
        EXPECT_EQ(command_line_run(tail, &fakes, out.file, err.file), 1);
        EXPECT_NE(calls, "");
        EXPECT_EQ(err.text(), "");  // the procedure reports its own failure
    }
    // Restored so that later tests start from the default answer.
    procedure_answer = true;
}

TEST(CommandLineRun, RealProceduresAreWired)
{
    // The other tests use only fakes, so this checks that the real table points at the real
    // command functions.
    EXPECT_EQ(command_procedures.create, &command_create);
    EXPECT_EQ(command_procedures.add, &command_add);
    EXPECT_EQ(command_procedures.verify, &command_verify);
    EXPECT_EQ(command_procedures.new_files, &command_new_files);
    EXPECT_EQ(command_procedures.optimize, &command_optimize);
}

struct JoinCase {
    // argv begins with the program name, as main receives it.
    std::vector<const char*> argv;
    const char* tail;
    const char* command_line;
};

TEST(ProcessEntry, ArgumentsJoinIntoTailAndCommandLine)
{
    // These rows show the join rules. Arguments are joined by single blanks, and an argument
    // holding a space, or an empty one, is wrapped in quotes. Tabs alone cause no quoting. The
    // tail drops leading blanks and tabs but keeps trailing ones, so "\t-h\t" gives "-h\t". The
    // command line keeps every argument and ends with a blank even when there are none.
    const JoinCase cases[] = {
        {{"tarnsift"}, "", "tarnsift "},
        {{"tarnsift", "-c", "x"}, "-c x", "tarnsift -c x"},
        {{"./my tools/tarnsift", "-c", "My Files", "-d", "mine"},
         "-c \"My Files\" -d mine", "\"./my tools/tarnsift\" -c \"My Files\" -d mine"},
        {{"tarnsift", ""}, "\"\"", "tarnsift \"\""},
        {{"tarnsift", "-c", "", "-k"}, "-c \"\" -k", "tarnsift -c \"\" -k"},
        {{"tarnsift", "\t\t"}, "", "tarnsift \t\t"},
        {{"tarnsift", "\t", "\t", "-h"}, "-h", "tarnsift \t \t -h"},
        {{"tarnsift", "\t-h\t"}, "-h\t", "tarnsift \t-h\t"},
        {{"tarnsift", " -h"}, "\" -h\"", "tarnsift \" -h\""},
        {{"tarnsift", "-c", "x\ty"}, "-c x\ty", "tarnsift -c x\ty"},
        {{"tarnsift", "-c", "a\"b"}, "-c a\"b", "tarnsift -c a\"b"},
        {{"tarnsift", "-c", "a \"b"}, "-c \"a \"b\"", "tarnsift -c \"a \"b\""},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(std::string("command line [") + c.command_line + "]");
        int argc = static_cast<int>(c.argv.size());
        // The tail and the full command line come from the same argv: one without the program
        // name, the other with it.
        EXPECT_EQ(process_tail(argc, c.argv.data()), c.tail);
        EXPECT_EQ(process_command_line(argc, c.argv.data()), c.command_line);
    }
}

// The system's whole command line, program name first, as Windows hands it over.
TEST(ProcessEntry, TailOfWholeLineSkipsTheProgramName)
{
    // Each case is a whole system line and the tail expected after its program name.
    const struct {
        const char* line;
        const char* tail;
    } cases[] = {
        {"tarnsift", ""},
        {"tarnsift -c x", "-c x"},
        {" \t tarnsift \t -c x", "-c x"},
        {"C:\\tools\\tarnsift.exe\t-v dir", "-v dir"},
        {"\"C:\\my tools\\tarnsift.exe\" -c \"My Files\" -d mine", "-c \"My Files\" -d mine"},
        {"\"C:\\my tools\\tarnsift.exe\"-h", "-h"},  // the quoted run ends at its quote
        {"\"C:\\never closed -c x", ""},                 // a quote left open runs to the end
        {"tarnsift   \t  ", ""},
        {"tarnsift -c x\t-k", "-c x\t-k"},             // tabs inside the tail stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("line [") + c.line + "]");
        // process_tail_of_line returns a C string, so STREQ compares the text itself rather than
        // the pointer.
        EXPECT_STREQ(process_tail_of_line(c.line), c.tail);
    }
}

struct ArgvCase {
    std::vector<const char*> argv;  // after the program name
    int status;
    const char* call;  // what the procedures saw, "" for no call
    const char* err;
};

// Each argument reaches the parser as the one word it was, or the run is
// refused before any procedure is called.
TEST(ProcessRun, ArgumentsWhoseQuotesWouldChangeTheLineAreRefused)
{
    // Quoting an argument that already holds quotes may make the parser read it differently. Such
    // an argument is refused, naming the first one that would change, while quotes that leave the
    // argument as one unchanged word pass through. A quote that nothing would close is left for
    // the parser to refuse with its own message.
    const ArgvCase cases[] = {
        // A folder name that would inject switches.
        {{"-v", "inbox\" -k -d \"current"}, 1, "",
         "the argument [inbox\" -k -d \"current] is refused: its double quotes would split it into several words\n"},
        {{"-d", "x\" -k \"y", "-c", "z"}, 1, "",
         "the argument [x\" -k \"y] is refused: its double quotes would split it into several words\n"},
        {{"-c", "a\"b c\"d"}, 1, "",
         "the argument [a\"b c\"d] is refused: its double quotes would split it into several words\n"},
        {{"-c", "\"a b\""}, 1, "",
         "the argument [\"a b\"] is refused: its double quotes would split it into several words\n"},
        {{"-c", "a\" b"}, 1, "",
         "the argument [a\" b] is refused: its double quotes would split it into several words\n"},
        {{"-c", "\"my db\""}, 1, "",
         "the argument [\"my db\"] is refused: its double quotes would split it into several words\n"},
        // One word, but the quotes that carry its blank would stay in it.
        {{"-c", "x y\"z\""}, 1, "",
         "the argument [x y\"z\"] is refused: its double quotes would reach the command with quotes added\n"},
        {{"-d", "x y\"\"", "-o"}, 1, "",
         "the argument [x y\"\"] is refused: its double quotes would reach the command with quotes added\n"},
        // A quote left open that a later argument would close.
        {{"-c", "a\"b", "-k\""}, 1, "",
         "the argument [a\"b] is refused: its double quotes would join it with the arguments after it\n"},
        {{"-c", "x\"", "-d", "my db"}, 1, "",
         "the argument [x\"] is refused: its double quotes would join it with the arguments after it\n"},
        {{"-c", "x\"", "-d", ""}, 1, "",
         "the argument [x\"] is refused: its double quotes would join it with the arguments after it\n"},
        {{"-k\"", "-c", "\"x\""}, 1, "",
         "the argument [-k\"] is refused: its double quotes would join it with the arguments after it\n"},
        // Quotes that change nothing stay as they were.
        {{"-c", "My Files", "-d", "mine"}, 0, "create(My Files, mine, 1)", ""},
        {{"-c", "\"inbox\"", "-k"}, 0, "create(inbox, current, 2)", ""},
        {{"-c", "a\"b\"c"}, 0, "create(a\"b\"c, current, 0)", ""},
        {{"-c", "\"\"", "-d", "\"my\tdb\""}, 0, "create(, my\tdb, 1)", ""},
        {{"-c", "", "-k"}, 0, "create(, current, 2)", ""},
        {{"-c", "\t\"x\"\t", "-0"}, 0, "create(\t\"x\"\t, current, 4)", ""},
        // A quote never closed is still the parser's to refuse.
        {{"-c", "a\"b"}, 1, "", "i guess you should close the \"s\n"},
        {{"-c", "a\"b", "-k"}, 1, "", "i guess you should close the \"s\n"},
        {{"-c", "a \"b"}, 1, "", "i guess you should close the \"s\n"},
        {{"-c", "x", "-k\""}, 1, "", "Unknown command or switch: do you mean -k?\n"},
        {{"\"-h\""}, 1, "", "bad command line\n"},
    };
    procedure_answer = true;
    for (const ArgvCase& c : cases) {
        // The program name is put in front so that argv has the shape main receives.
        std::vector<const char*> argv = {"tarnsift"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        std::string shown;
        // Each argument is shown in brackets so that blanks, tabs and empty arguments can be seen
        // in the trace.
        for (const char* argument : c.argv)
            shown += std::string("[") + argument + "]";
        SCOPED_TRACE(shown);
        calls.clear();
        Capture out;
        Capture err;
        EXPECT_EQ(process_run(static_cast<int>(argv.size()), argv.data(), &fakes, out.file, err.file), c.status);
        EXPECT_EQ(calls, c.call);
        EXPECT_EQ(err.text(), c.err);
        // rfind with a start of 0 returns 0 only when out begins with the banner; the text after
        // it is not checked here.
        EXPECT_EQ(out.text().rfind(BANNER, 0), 0u);
    }
}

}  // namespace
