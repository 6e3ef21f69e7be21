/*
 * Turns a parsed request into an exit status. command_line_dispatch parses the tail into a
 * CommandLine on its own stack frame and hands it to run_command, which checks the database name,
 * refuses switches a command does not take, and calls the matching procedure through a
 * CommandProcedures table; command_line_run prints the banner first. command_procedures binds that
 * table to the command procedures, and a caller may pass another table instead.
 */
#include "main/command_line.h"

#include "commands/commands.h"

#include <cstring>

const CommandProcedures command_procedures = {
    command_create, command_add, command_verify, command_new_files, command_optimize,
};

const char* command_line_database(const CommandLine* line)
{
    return (line->switches & SWITCH_DATABASE) != 0 ? line->database : "current";
}

// Steps back from the end to just past the last separator: "photos/" leaves an empty last part and
// is refused, "a/.." leaves "..", "db" is its own last part and is accepted.
bool database_name_usable(const char* name)
{
    size_t length = strlen(name);
    size_t start = length;
    while (start > 0 && !platform_path_separator(name[start - 1]))
        --start;
    const char* last = name + start;
    return last[0] != '\0' && strcmp(last, ".") != 0 && strcmp(last, "..") != 0;
}

int run_command(const CommandLine* line, const CommandProcedures* procedures, FILE* out, FILE* err)
{
    const char* database = command_line_database(line);
    int switches = line->switches;
    // --trust-digests only matters where -k may delete: -i and -o refuse it like -k.
    bool deletes = (switches & (SWITCH_DELETE_DUPLICATES | SWITCH_DELETE_EMPTY | SWITCH_TRUST_DIGESTS)) != 0;
    bool done = false;
    // An empty name would make the hidden files ".db", ".log" and ".old".
    if (line->command != 0 && line->command != COMMAND_HELP && database[0] == '\0') {
        fputs("command -d: the database name is empty\n", err);
        return 1;
    }
    // Only requests that open a database are checked, so -h and a missing command pass even with a
    // bad -d name.
    if (line->command != 0 && line->command != COMMAND_HELP && !database_name_usable(database)) {
        fprintf(err, "command -d: the database name %s does not end with a file name\n", database);
        return 1;
    }
    switch (line->command) {
    // Without a command the run fails with status 1, with an extra message when switches were
    // given alone.
    case 0:
        if (switches != 0)
            fputs("ok, i have a switch. What about the command?\n", err);
        print_hint(out);
        return 1;
    case COMMAND_HELP:
        if (switches != 0) {
            fputs("you're so funny, but try -h without the switch.\n", err);
            return 1;
        }
        print_help(out);
        return 0;
    case COMMAND_CREATE:
        done = procedures->create(line->path, database, switches);
        break;
    case COMMAND_ADD:
        done = procedures->add(line->path, database, switches);
        break;
    case COMMAND_VERIFY:
        done = procedures->verify(line->path, database, switches);
        break;
    case COMMAND_NEW_FILES:
        // deletes also counts -0 and --trust-digests, so -i and -o accept only -d among the
        // switches.
        if (deletes) {
            fputs("Do you wanna kill? Sorry, but command -i only supports -d switch.\n", err);
            return 1;
        }
        done = procedures->new_files(line->path, database, switches);
        break;
    case COMMAND_OPTIMIZE:
        if (deletes) {
            fputs("Do you wanna kill? Sorry, but command -o only supports -d switch.\n", err);
            return 1;
        }
        done = procedures->optimize(database);
        break;
    }
    // The procedure has printed why it could not do its job.
    return done ? 0 : 1;
}

int command_line_run(const char* tail, const CommandProcedures* procedures, FILE* out, FILE* err)
{
    print_banner(out);
    return command_line_dispatch(tail, procedures, out, err);
}

int command_line_dispatch(const char* tail, const CommandProcedures* procedures, FILE* out, FILE* err)
{
    // The record cannot be copied and its arguments point into its own text, so it stays on this
    // frame until run_command has returned.
    CommandLine line;
    int status = 0;
    if (!parse_command_line(tail, &line, &status, out, err))
        return status;
    return run_command(&line, procedures, out, err);
}
