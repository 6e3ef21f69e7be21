// --help and --version as the one word of a command line; every near miss is
// read by the usual grammar.
#include "e2e_support.h"

namespace {

class LongOptionsTest : public TempDirTest {};

const std::string BANNER = "Tarnwick 1.4 - finds duplicate files by their contents\n";
const std::string HINT = "try -h and get some help\n";

const struct LongOptionCase {
    std::vector<std::string> args;
    int status;
    bool help;        // the help screen follows the banner
    std::string out;  // when not the help screen: all of standard output
    std::string err;
} long_option_cases[] = {
    {{"--help"}, 0, true, "", ""},
    {{"--version"}, 0, false, BANNER, ""},
    {{"---help"}, 1, false, BANNER, "Unknown command or switch: do you mean -h?\n"},
    {{"--HELP"}, 1, false, BANNER, "Unknown command or switch: do you mean -h?\n"},
    {{"--helpme"}, 1, false, BANNER, "Unknown command or switch: do you mean -h?\n"},
    {{"--help", "-k"}, 1, false, BANNER, "Unknown command or switch: do you mean -h?\n"},
    {{"-k", "--help"}, 1, false, BANNER, "Unknown command or switch: do you mean -h?\n"},
    {{"--version", "x"}, 1, false, BANNER, "Unknown command or switch: do you mean -v?\n"},
    {{"--VERSION"}, 1, false, BANNER, "Unknown command or switch: do you mean -v?\n"},
    // A blank in the word makes it travel between quotes, and a quote is no letter.
    {{"--version "}, 1, false, BANNER + HINT, "bad command line\n"},
    {{" --help"}, 1, false, BANNER + HINT, "bad command line\n"},
    {{"-version"}, 1, false, BANNER, "Unknown command or switch: do you mean -v?\n"},
};

}  // namespace

TEST_F(LongOptionsTest, WholeWordsAndNearMisses)
{
    RunResult h = run_tarnsift({"-h"});
    ASSERT_EQ(h.status, 0);
    ASSERT_GT(h.out.size(), BANNER.size());
    for (const auto& c : long_option_cases) {
        std::string line;
        for (const auto& a : c.args)
            line += "[" + a + "]";
        SCOPED_TRACE(line);
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.help ? h.out : c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(names_in(".").empty()) << "no file is written";
    }
}
