#include "main/command_line.h"
#include "platform/platform.h"

#include <cstring>

namespace {

// A letter of the command line; command is 0 for a switch, expected is null
// for a letter that takes no argument.
struct Letter {
    char letter;
    uint8_t command;
    uint8_t switch_bit;
    const char* expected;
};

const Letter letters[] = {
    {'h', COMMAND_HELP, 0, nullptr},
    {'c', COMMAND_CREATE, 0, "command -c: path expected\n"},
    {'a', COMMAND_ADD, 0, "command -a: path expected\n"},
    {'v', COMMAND_VERIFY, 0, "command -v: path expected\n"},
    {'i', COMMAND_NEW_FILES, 0, "command -i: database expected\n"},
    {'o', COMMAND_OPTIMIZE, 0, nullptr},
    {'d', 0, SWITCH_DATABASE, "command -d: database expected\n"},
    {'k', 0, SWITCH_DELETE_DUPLICATES, nullptr},
    {'0', 0, SWITCH_DELETE_EMPTY, nullptr},
};

const Letter* letter_find(char c)
{
    if (c >= 'A' && c <= 'Z')  // ASCII only: bytes above 127 stay unknown
        c = static_cast<char>(c - 'A' + 'a');
    for (const Letter& letter : letters) {
        if (letter.letter == c)
            return &letter;
    }
    return nullptr;
}

// Cuts the argument token that starts at text[*at] and ends at the next blank
// outside double quotes, or at the end; *at moves past the blank. A token
// wholly enclosed in one pair of quotes yields the text between them.
bool argument_cut(char* text, size_t* at, const char** argument, FILE* err)
{
    size_t start = *at;
    size_t end = start;
    int quotes = 0;
    while (text[end] != '\0' && text[end] != ' ') {
        if (text[end] != '"') {
            ++end;
            continue;
        }
        const char* close = strchr(text + end + 1, '"');
        if (close == nullptr) {
            fputs("i guess you should close the \"s\n", err);
            return false;
        }
        quotes += 2;
        end = static_cast<size_t>(close - text) + 1;
    }
    *at = text[end] == '\0' ? end : end + 1;
    text[end] = '\0';
    if (quotes == 2 && text[start] == '"' && text[end - 1] == '"') {
        text[end - 1] = '\0';
        ++start;
    }
    *argument = text + start;
    return true;
}

// A database named with its ".db" ending (as shell completion offers it)
// means that file, not one named "<name>.db.db": the ending is cut off in the
// parser's copy. A name that is only the ending (".db", "dir/.db") stays whole.
void database_ending_drop(char* text, const char* argument)
{
    static const char ENDING[] = ".db";
    const size_t ending = sizeof ENDING - 1;
    size_t length = strlen(argument);
    if (length <= ending || strcmp(argument + length - ending, ENDING) != 0 ||
        platform_path_separator(argument[length - ending - 1]))
        return;
    text[static_cast<size_t>(argument - text) + length - ending] = '\0';
}

}  // namespace

bool parse_command_line(const char* tail, CommandLine* line, int* status, FILE* out, FILE* err)
{
    *status = 1;
    size_t length = strlen(tail);
    if (length == 0) {
        print_hint(out);
        *status = 0;
        return false;
    }
    if (length >= TAIL_CAPACITY) {
        fputs("muhahaha, that's a command line?\n", err);
        print_hint(out);
        *status = 0;
        return false;
    }
    char* text = line->text;
    memcpy(text, tail, length + 1);
    size_t at = 0;
    const size_t trust_length = strlen(TRUST_DIGESTS_OPTION);
    while (text[at] != '\0') {
        // The one long option, as a whole word of its own (after the start,
        // a blank, or the end of an argument, which argument_cut terminated).
        if ((at == 0 || text[at - 1] == ' ' || text[at - 1] == '\0') && strncmp(text + at, TRUST_DIGESTS_OPTION, trust_length) == 0 &&
            (text[at + trust_length] == ' ' || text[at + trust_length] == '\0')) {
            line->switches |= SWITCH_TRUST_DIGESTS;
            at += trust_length;
            continue;
        }
        if (text[at] == ' ' || text[at] == '-') {
            ++at;
            continue;
        }
        const Letter* letter = letter_find(text[at]);
        if (letter == nullptr) {
            fputs("bad command line\n", err);
            print_hint(out);
            return false;
        }
        if (letter->command != 0) {
            if (line->command != 0) {
                fputs("more than one command?\n", err);
                return false;
            }
            line->command = letter->command;
        }
        line->switches |= letter->switch_bit;
        ++at;
        // Letters stand alone: "-kd" is not -k and -d.
        if (text[at] != ' ' && text[at] != '\0') {
            fprintf(err, "Unknown command or switch: do you mean -%c?\n", letter->letter);
            return false;
        }
        if (letter->expected == nullptr)
            continue;
        while (text[at] == ' ')
            ++at;
        if (text[at] == '\0') {
            fputs(letter->expected, err);
            return false;
        }
        const char** argument = letter->command != 0 ? &line->path : &line->database;
        if (!argument_cut(text, &at, argument, err))
            return false;
        if (letter->letter == 'd' || letter->letter == 'i')
            database_ending_drop(text, *argument);
    }
    return true;
}
