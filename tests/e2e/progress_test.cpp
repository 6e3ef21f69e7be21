// The status line on a terminal: drawn while the tool works, never glued to a
// message, replaced by a summary at the end; absent everywhere else.
#include "e2e/cache_support.h"
#include "e2e/run_log_support.h"

#include <pty.h>

#include <regex>

namespace {

// Runs the binary with standard output and standard error on one pseudo-terminal
// and answers everything the terminal received.
std::string run_on_terminal(const std::vector<std::string>& args, const char* progress_setting)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TARNSIFT_BINARY));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 24;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return "forkpty failed";
    if (pid == 0) {
        if (progress_setting != nullptr)
            setenv("TARNSIFT_PROGRESS", progress_setting, 1);
        else
            unsetenv("TARNSIFT_PROGRESS");
        execv(TARNSIFT_BINARY, argv.data());
        _exit(127);
    }
    std::string received;
    for (;;) {
        char chunk[4096];
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got > 0) {
            received.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;  // EIO once the child has closed its side
    }
    close(master);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return received;
}

// What a screen shows after the bytes: carriage return, erase to the end of
// the line and line feed are obeyed; every other byte is a character.
std::vector<std::string> screen_of(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
            lines.back().resize(std::min(lines.back().size(), column));
            i += 2;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

class Progress : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Enough files for the line to be drawn more than once, an empty file
        // for a message in the middle, and a directory name longer than the
        // terminal is wide.
        const std::string deep = "tree/" + std::string(70, 'd');
        for (int i = 0; i < 200; ++i)
            write_file(deep + "/f" + std::to_string(i), "contents " + std::to_string(i % 150));
        write_file("tree/empty", "");
    }
};

TEST_F(Progress, TerminalShowsTheLineButNeverGluesAMessageToIt)
{
    RunResult piped = run_tarnsift({"-c", "tree"});
    ASSERT_EQ(piped.status, 0);
    std::string raw = run_on_terminal({"-c", "tree"}, nullptr);

    // The status line was drawn, cut to the terminal's width.
    std::smatch drawn;
    ASSERT_TRUE(std::regex_search(raw, drawn, std::regex("\r\x1b\\[K([0-9,]+ files, [^\r\n\x1b]*)")))
        << raw;
    EXPECT_LT(drawn[1].length(), 60);

    // Once rendered, the screen holds what the pipes carried, each message on a
    // line of its own, with the summary in place of the status line.
    std::vector<std::string> screen = screen_of(raw);
    std::vector<std::string> expected = lines_of(piped.out);
    std::vector<std::string> messages = lines_of(piped.err);
    ASSERT_EQ(messages, std::vector<std::string>{"file tree/empty has zero size, ignored"});
    ASSERT_GE(screen.size(), expected.size() + 2) << raw;
    EXPECT_NE(std::find(screen.begin(), screen.end(), messages[0]), screen.end()) << raw;
    EXPECT_TRUE(std::regex_match(screen[screen.size() - 2],
                                 std::regex("200 files, 2\\.[0-9] kB in [0-9]+\\.[0-9] s: "
                                            "50 duplicates, 540 B; 0 B freed, 0 deleted; details in current\\.log")))
        << screen[screen.size() - 2];
    std::vector<std::string> without;
    for (const auto& line : screen) {
        if (line != messages[0] && &line != &screen[screen.size() - 2])
            without.push_back(line);
    }
    EXPECT_EQ(without, expected);
    // The run ends on a clean line: nothing of the status line is left.
    EXPECT_EQ(raw.substr(raw.size() - 11), "work done\r\n");
}

TEST_F(Progress, TurnedOffOnATerminalAndAbsentOnPipes)
{
    std::string raw = run_on_terminal({"-c", "tree", "-0"}, "0");
    EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
    EXPECT_EQ(raw.find(" files, "), std::string::npos) << raw;
    RunResult piped = run_tarnsift({"-v", "tree"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(piped.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(piped.err, "");
}

TEST_F(Progress, TheSummarySaysHowManyFilesWereReadAndHowManyCameFromTheCache)
{
    clock_pass_tree("tree");
    std::string cache = temp_dir_make("tarnsift-cache");
    environment_set("TARNSIFT_CACHE", cache.c_str());
    std::vector<std::string> screens[2];
    for (auto& screen : screens)
        screen = screen_of(run_on_terminal({"-c", "tree"}, nullptr));
    environment_set("TARNSIFT_CACHE", "off");
    tree_remove(cache);
    const char* summaries[2] = {"200 files, 2\\.[0-9] kB in [0-9]+\\.[0-9] s \\(200 read, 0 from the digest cache\\): "
                                "50 duplicates, 540 B; 0 B freed, 0 deleted; details in current\\.log",
                                "200 files, 2\\.[0-9] kB in [0-9]+\\.[0-9] s \\(0 read, 200 from the digest cache\\): "
                                "50 duplicates, 540 B; 0 B freed, 0 deleted; details in current\\.log"};
    for (int run = 0; run < 2; ++run) {
        ASSERT_GE(screens[run].size(), 2u);
        const std::string& summary = screens[run][screens[run].size() - 2];
        EXPECT_TRUE(std::regex_match(summary, std::regex(summaries[run]))) << summary;
    }
}

// File names that would drive a terminal: escape sequences that retitle,
// clear and colour it, a bell, line breaks, tabs, bytes that are not UTF-8
// and a backslash; the starting directory holds some of them too.
class HostileNames : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        for (const std::string& name : names)
            write_file(start + "/" + name, "");
        write_file(start + "/dup1", "same");
        write_file(start + "/dup2", "same");
    }

    const std::string start = "\x1b[31mred\\\x9b";
    const std::string shown_start = "\\e[31mred\\\\\\x9b";
    // In walk order (bytes), each with the way a terminal must show it.
    const std::vector<std::string> names = {"\x1b[2J\x1b[Hcleared", "\x1b]0;TITLE\x07" "empty", "c1\xc2\x9b",
                                            "new\nline", "tab\there"};
    const std::vector<std::string> shown_names = {"\\e[2J\\e[Hcleared", "\\e]0;TITLE\\x07empty", "c1\\xc2\\x9b",
                                                  "new\\nline", "tab\\there"};
};

TEST_F(HostileNames, TheTerminalSeesEscapesAndPipesTheBytes)
{
    std::string raw = run_on_terminal({"-c", start, "-k"}, nullptr);

    // Nothing but printable text reaches the screen, apart from the line
    // breaks (a carriage return before each, from the terminal) and the
    // status line's own erasing.
    std::string rest = std::regex_replace(raw, std::regex("\r\x1b\\[K|\r\n"), "\n");
    for (size_t i = 0; i < rest.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(rest[i]);
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c) << " at " << i << " of " << raw;
    }
    // Every status line drawn fits the 60 columns and shows the directory escaped.
    std::smatch drawn;
    std::string searched = raw;
    int lines = 0;
    while (std::regex_search(searched, drawn, std::regex("\r\x1b\\[K([0-9,]+ files, [^\r\n\x1b]*)"))) {
        ++lines;
        EXPECT_LT(drawn[1].length(), 60) << drawn[1];
        EXPECT_NE(drawn[1].str().find(": " + shown_start.substr(0, 10)), std::string::npos) << drawn[1];
        searched = drawn.suffix();
    }
    EXPECT_GE(lines, 1) << raw;

    std::vector<std::string> screen = screen_of(raw);
    for (const std::string& shown : shown_names) {
        std::string message = "file " + shown_start + "/" + shown + " has zero size, ignored";
        EXPECT_NE(std::find(screen.begin(), screen.end(), message), screen.end()) << message << "\n" << raw;
    }
    EXPECT_TRUE(std::regex_match(screen[screen.size() - 2],
                                 std::regex("2 files, 8 B in [0-9]+\\.[0-9] s: 1 duplicates, 4 B; 4 B freed, "
                                            "1 deleted; details in current\\.log")))
        << screen[screen.size() - 2];
    EXPECT_EQ(raw.substr(raw.size() - 11), "work done\r\n");

    // Through pipes the same run writes the names byte for byte, and so do
    // the files: they are data.
    write_file(start + "/dup2", "same");
    RunResult piped = run_tarnsift({"-c", start, "-k"});
    EXPECT_EQ(piped.status, 0);
    std::string expected;
    for (const std::string& name : names)
        expected += "file " + start + "/" + name + " has zero size, ignored\n";
    EXPECT_EQ(piped.err, expected);
    EXPECT_TRUE(contains(read_file("current.log"), start + "/dup2 is a duplicate of " + start + "/dup1\n"));
    EXPECT_EQ(read_file("current.db"), start + "/dup1*" + "51037a4a37730f52c8732586d3aaa316" + "\n");
}

}  // namespace
