// The command line: banner, hint and help screen, the parser of the tail, and
// dispatch to the command procedures.
#pragma once

#include "scan/scan_tree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Command codes; a command line holds at most one.
enum CommandCode : uint8_t {
    COMMAND_HELP = 1,       // -h
    COMMAND_CREATE = 2,     // -c <path>
    COMMAND_ADD = 4,        // -a <path>
    COMMAND_VERIFY = 8,     // -v <path>
    COMMAND_NEW_FILES = 16, // -i <database>
    COMMAND_OPTIMIZE = 32,  // -o
};

// The long option that lets -k delete a duplicate on its digest alone when
// its recorded file is not on this machine; a word of the tail on its own.
constexpr const char* TRUST_DIGESTS_OPTION = "--trust-digests";

// A tail of this many characters or more is refused.
constexpr size_t TAIL_CAPACITY = 1024;

// One parsed request. The arguments point into text, the parser's own copy of
// the tail, so the record is not copied and the arguments live as long as it does.
struct CommandLine {
    uint8_t command = 0;             // a CommandCode, 0 while none was read
    uint8_t switches = 0;            // SwitchBit values
    const char* path = nullptr;      // argument of -c, -a, -v, or the external database of -i
    const char* database = nullptr;  // argument of the last -d
    char text[TAIL_CAPACITY] = {};

    CommandLine() = default;
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;
};

// The procedures run_command hands a request to; command_procedures holds the real ones.
struct CommandProcedures {
    bool (*create)(const char* path, const char* database, int switches);
    bool (*add)(const char* path, const char* database, int switches);
    bool (*verify)(const char* path, const char* database, int switches);
    bool (*new_files)(const char* external, const char* database, int switches);
    bool (*optimize)(const char* database);
};
extern const CommandProcedures command_procedures;

// One line naming the product and its version.
void print_banner(FILE* out);
// "try -h and get some help".
void print_hint(FILE* out);
void print_help(FILE* out);

// The two words a user types by habit, each only as the whole command line:
// "--help" prints the banner and the help screen as -h does, "--version" the
// banner alone. True, with *status 0, when argv was one of them.
bool long_option_run(int argc, const char* const* argv, FILE* out, int* status);

// Parses the tail into line. True when line holds a request for run_command;
// false when the run ends here with *status: 0 for the empty and the over-long
// tail, 1 for a malformed one. Messages go to err, the hint to out.
bool parse_command_line(const char* tail, CommandLine* line, int* status, FILE* out, FILE* err);

// "current" unless -d named the database.
const char* command_line_database(const CommandLine* line);

// Whether a database name can name files: not empty, and its last part
// (after the last separator) neither empty, "." nor "..", which would make
// hidden files such as ".db" or name a folder.
bool database_name_usable(const char* name);

// Refuses requests whose switches do not fit the command, prints the help
// screen, or calls the command's procedure. Answers the exit status: 0 when the
// help was shown or the procedure did its job, else 1.
int run_command(const CommandLine* line, const CommandProcedures* procedures, FILE* out, FILE* err);

// A whole run after the process entry: banner, parse, dispatch. Answers the exit status.
int command_line_run(const char* tail, const CommandProcedures* procedures, FILE* out, FILE* err);
// Parse and dispatch, without the banner. Answers the exit status.
int command_line_dispatch(const char* tail, const CommandProcedures* procedures, FILE* out, FILE* err);

// The process arguments as one line: each argument that is empty or holds a
// blank is enclosed in double quotes, nothing else is escaped, and the
// arguments are joined by single blanks.
std::string arguments_join(int count, const char* const* arguments);
// True when every argument reaches the parser, once joined, as exactly the one
// word it was. Otherwise names the first that would not on err: one whose
// double quotes leave a blank outside them (it would split into several words),
// or leave a quote open that a quote in a later argument would close (it would
// join them). A quote left open with none after it is the parser's to refuse.
bool arguments_check(int count, const char* const* arguments, FILE* err);
// The tail that is parsed: argv[1..] joined, without its leading blanks and tabs.
std::string process_tail(int argc, const char* const* argv);
// The line the run logs quote: argv[0] quoted by the same rule, a blank, the joined arguments.
std::string process_command_line(int argc, const char* const* argv);
// The tail of a whole command line: blanks and tabs skipped, then the program
// name (a run that opens with a double quote and ends after the next one, or
// at the end of the line; else a run up to a blank or tab), then the blanks
// and tabs after it.
const char* process_tail_of_line(const char* line);
// A whole run from the process arguments: banner, the arguments checked,
// then parse and dispatch of the tail. Answers the exit status.
int process_run(int argc, const char* const* argv, const CommandProcedures* procedures, FILE* out, FILE* err);
