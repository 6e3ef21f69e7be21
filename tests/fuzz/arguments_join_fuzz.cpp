// Splits any bytes into an argument list at nul bytes, joins it as the process
// entry does, and checks the tail and the command line against the arguments.
#include "main/command_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

// The words the parser cuts from a line: runs of text between blanks, where a
// blank inside double quotes does not cut, and a word wholly enclosed in one
// pair of quotes stands for the text between them. Only used on lines whose
// arguments hold no quote, so every quote here is one the join added.
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = at;
        bool quoted = false;
        while (end < line.size() && (quoted || line[end] != ' ')) {
            if (line[end] == '"')
                quoted = !quoted;
            ++end;
        }
        std::string word = line.substr(at, end - at);
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
            word = word.substr(1, word.size() - 2);
        words.push_back(word);
        at = end + 1;
    }
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // argv[0] is the program; the rest are the pieces between nul bytes.
    std::vector<std::string> pieces{"tarnsift"};
    std::string piece;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += static_cast<char>(data[i]);
        }
    }
    if (size > 0)
        pieces.push_back(piece);
    std::vector<const char*> argv;
    for (const std::string& p : pieces)
        argv.push_back(p.c_str());
    argv.push_back(nullptr);
    int argc = static_cast<int>(pieces.size());

    std::string joined = arguments_join(argc - 1, argv.data() + 1);
    size_t letters = 0;
    for (int i = 1; i < argc; ++i)
        letters += pieces[i].size();
    check(joined.size() >= letters + static_cast<size_t>(argc > 1 ? argc - 2 : 0),
          "the join keeps every byte and a blank between arguments");

    std::string tail = process_tail(argc, argv.data());
    check(tail.size() <= joined.size(), "the tail is never longer than what was joined");
    check(joined.compare(joined.size() - tail.size(), tail.size(), tail) == 0, "the tail ends the joined line");
    check(tail.empty() || (tail[0] != ' ' && tail[0] != '\t'), "the tail starts with no blank or tab");

    std::string line = process_command_line(argc, argv.data());
    check(line.size() >= joined.size() + 1 &&
              line.compare(line.size() - joined.size(), joined.size(), joined) == 0,
          "the logged command line ends with the joined arguments");

    // Without quotes and tabs in the arguments, the parser's cut gives back
    // exactly the arguments (a leading blank-only run aside, which the tail drops).
    bool plain = argc > 1 && pieces[1].find_first_not_of(" \t") != std::string::npos;
    for (int i = 1; i < argc && plain; ++i)
        plain = pieces[i].find_first_of("\"\t") == std::string::npos;
    if (plain) {
        std::vector<std::string> expected(pieces.begin() + 1, pieces.end());
        check(words_of(tail) == expected, "each argument reaches the parser as the one word it was");
    }
    return 0;
}
