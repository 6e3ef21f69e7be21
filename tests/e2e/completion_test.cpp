// The bash completion, sourced in a real bash and asked to complete partial
// command lines in a directory of known subdirectories and databases.
#include "e2e_support.h"

#include <algorithm>

namespace {

class CompletionTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        for (const char* d : {"photos", "pics", "my dir", "other", "dir.db"})
            make_dir(d);
        for (const char* f : {"current.db", "friend.db", "my db.db", "plain.txt", "current.log", "fdb"})
            write_file(f, "x");
    }
};

// The candidates for the last word of line (a line ending in a blank asks for
// a new word), sorted.
std::vector<std::string> complete(const std::string& line)
{
    const char* script =
        "source \"$1\" || exit 3\n"
        "read -ra COMP_WORDS <<<\"$2\"\n"
        "[[ $2 == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMP_LINE=$2\n"
        "COMP_POINT=${#2}\n"
        "_tarnsift tarnsift \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\" || exit 4\n"
        "[[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunResult run = run_program("/bin/bash", {"--norc", "--noprofile", "-c", script, "bash", TARNSIFT_COMPLETION, line});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> words;
    std::istringstream in(run.out);
    for (std::string word; std::getline(in, word);)
        words.push_back(word);
    std::sort(words.begin(), words.end());
    return words;
}

using Words = std::vector<std::string>;
const Words ALL = {"--trust-digests", "-0", "-a", "-c", "-d", "-h", "-i", "-k", "-o", "-v"};
const Words FIRST = {"--help", "--trust-digests", "--version", "-0", "-a", "-c", "-d", "-h", "-i", "-k", "-o", "-v"};
const Words DIRECTORIES = {"dir.db", "my dir", "other", "photos", "pics"};
const Words DATABASES = {"current", "friend", "my db"};

const struct CompletionCase {
    const char* line;
    Words words;
} completion_cases[] = {
    // Commands and switches; the long words only as the first and only word.
    {"tarnsift ", FIRST},
    {"tarnsift -", FIRST},
    {"tarnsift --h", {"--help"}},
    {"tarnsift --v", {"--version"}},
    {"tarnsift -k ", ALL},
    {"tarnsift -k --h", {}},
    {"tarnsift -c photos -", ALL},
    {"tarnsift -c photos -k", {"-k"}},
    // Directories after -c, -a and -v, in any spelling of the letter.
    {"tarnsift -c ", DIRECTORIES},
    {"tarnsift -c p", {"photos", "pics"}},
    {"tarnsift --A p", {"photos", "pics"}},
    {"tarnsift -k V ot", {"other"}},
    {"tarnsift -v my", {"my dir"}},
    {"tarnsift -c zz", {}},
    // Database names after -d and -i: regular *.db files, without .db.
    {"tarnsift -d ", DATABASES},
    {"tarnsift -D f", {"friend"}},
    {"tarnsift -c photos -d c", {"current"}},
    {"tarnsift -i my", {"my db"}},
    {"tarnsift -o -d zz", {}},
    // The word after a letter that takes one is its argument, whatever it is.
    {"tarnsift -d -c ", ALL},
    {"tarnsift -c -d ", ALL},
    {"tarnsift -i -v ", ALL},
};

}  // namespace

TEST_F(CompletionTest, PartialLines)
{
    for (const auto& c : completion_cases) {
        SCOPED_TRACE(std::string("[") + c.line + "]");
        EXPECT_EQ(complete(c.line), c.words);
    }
}

TEST_F(CompletionTest, RegisteredForTheCommand)
{
    RunResult run = run_program("/bin/bash", {"--norc", "--noprofile", "-c", "source \"$1\" && complete -p tarnsift",
                                              "bash", TARNSIFT_COMPLETION});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "complete -F _tarnsift tarnsift\n");
}
