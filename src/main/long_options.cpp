#include "main/command_line.h"

#include <cstring>

bool long_option_run(int argc, const char* const* argv, FILE* out, int* status)
{
    // Only the exact words: anything near them ("---help", "--helpme",
    // "--version x") is left to the letter grammar, which reads it as it always did.
    if (argc != 2 || argv[1] == nullptr)
        return false;
    bool help = strcmp(argv[1], "--help") == 0;
    if (!help && strcmp(argv[1], "--version") != 0)
        return false;
    print_banner(out);
    if (help)
        print_help(out);
    *status = 0;
    return true;
}
