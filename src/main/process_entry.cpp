#include "main/command_line.h"

#include <cstring>

std::string arguments_join(int count, const char* const* arguments)
{
    std::string line;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            line += ' ';
        const char* argument = arguments[i] != nullptr ? arguments[i] : "";
        // The parser cuts arguments at blanks, so an argument with a blank, or
        // an empty one that would otherwise vanish, travels between quotes.
        if (argument[0] == '\0' || strchr(argument, ' ') != nullptr) {
            line += '"';
            line += argument;
            line += '"';
        } else {
            line += argument;
        }
    }
    return line;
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
