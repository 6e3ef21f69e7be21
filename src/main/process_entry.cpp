#include "main/command_line.h"

#include <cstring>
#include <vector>

namespace {

// An argument as arguments_join writes it into the tail.
std::string argument_written(const char* argument)
{
    // The parser cuts arguments at blanks, so an argument with a blank, or
    // an empty one that would otherwise vanish, travels between quotes.
    if (argument[0] == '\0' || strchr(argument, ' ') != nullptr)
        return std::string("\"") + argument + "\"";
    return argument;
}

enum WordReading {
    WORD_WHOLE,    // the parser reads it as one word that ends where it ends
    WORD_SPLIT,    // a blank outside its quotes ends the parser's word early
    WORD_OPEN,     // its last quote is not closed within it
    WORD_CHANGED,  // one word, but the parser's text is not the argument
};

// How the parser, cutting an argument at blanks outside double quotes and
// taking off one pair of quotes that encloses all of it, reads the argument
// written into the tail on its own.
WordReading word_reading(const char* argument)
{
    std::string written = argument_written(argument);
    size_t at = 0;
    int quotes = 0;
    while (at < written.size()) {
        if (written[at] == ' ')
            return WORD_SPLIT;
        if (written[at] != '"') {
            ++at;
            continue;
        }
        size_t close = written.find('"', at + 1);
        if (close == std::string::npos)
            return WORD_OPEN;
        quotes += 2;
        at = close + 1;
    }
    std::string read = written;
    if (quotes == 2 && written.front() == '"' && written.back() == '"')
        read = written.substr(1, written.size() - 2);
    // An argument written as it stands reads otherwise only when one pair of
    // quotes encloses all of it, and then it means the text between them.
    if (read == argument || written == argument)
        return WORD_WHOLE;
    // Quotes within an argument that holds a blank: the parser keeps the
    // quotes that carried the blank.
    return WORD_CHANGED;
}

}  // namespace

std::string arguments_join(int count, const char* const* arguments)
{
    std::string line;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            line += ' ';
        line += argument_written(arguments[i] != nullptr ? arguments[i] : "");
    }
    return line;
}

bool arguments_check(int count, const char* const* arguments, FILE* err)
{
    // Whether a later argument holds a double quote, as written into the tail.
    std::vector<bool> quote_after(static_cast<size_t>(count) + 1, false);
    for (int i = count - 1; i >= 0; --i) {
        const char* argument = arguments[i] != nullptr ? arguments[i] : "";
        quote_after[static_cast<size_t>(i)] =
            quote_after[static_cast<size_t>(i) + 1] || argument_written(argument).find('"') != std::string::npos;
    }
    for (int i = 0; i < count; ++i) {
        const char* argument = arguments[i] != nullptr ? arguments[i] : "";
        const char* why = nullptr;
        switch (word_reading(argument)) {
        case WORD_WHOLE:
            break;
        case WORD_SPLIT:
            why = "would split it into several words";
            break;
        case WORD_OPEN:
            // A quote left open runs on to the next quote of the line. With
            // none after it, the parser itself says that it is not closed.
            if (quote_after[static_cast<size_t>(i) + 1])
                why = "would join it with the arguments after it";
            break;
        case WORD_CHANGED:
            why = "would reach the command with quotes added";
            break;
        }
        if (why != nullptr) {
            fprintf(err, "the argument [%s] is refused: its double quotes %s\n", name_shown(argument, err).c_str(), why);
            return false;
        }
    }
    return true;
}

std::string process_tail(int argc, const char* const* argv)
{
    if (argc <= 1)
        return std::string();
    std::string tail = arguments_join(argc - 1, argv + 1);
    size_t start = tail.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : tail.substr(start);
}

std::string process_command_line(int argc, const char* const* argv)
{
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    std::string line = arguments_join(1, &program);
    line += ' ';
    if (argc > 1)
        line += arguments_join(argc - 1, argv + 1);
    return line;
}

const char* process_tail_of_line(const char* line)
{
    const char* at = line;
    while (*at == ' ' || *at == '\t')
        ++at;
    if (*at == '"') {
        const char* close = strchr(at + 1, '"');
        at = close != nullptr ? close + 1 : at + strlen(at);
    } else {
        while (*at != '\0' && *at != ' ' && *at != '\t')
            ++at;
    }
    while (*at == ' ' || *at == '\t')
        ++at;
    return at;
}

int process_run(int argc, const char* const* argv, const CommandProcedures* procedures, FILE* out, FILE* err)
{
    print_banner(out);
    // Each argument must reach the parser as the one word it was: a folder
    // name holding quotes must not turn into switches.
    if (argc > 1 && !arguments_check(argc - 1, argv + 1, err))
        return 1;
    std::string tail = process_tail(argc, argv);
    return command_line_dispatch(tail.c_str(), procedures, out, err);
}
