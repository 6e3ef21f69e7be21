// Feeds any text to the command-line parser as the tail, then dispatches what it
// accepts to procedures that only check what they are handed. Output goes to
// /dev/null; the checks are on statuses and on where the arguments point.
#include "main/command_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Prints the broken invariant and aborts, so that the fuzzer keeps the input as a crash; it
// returns only when the condition holds.
void check(bool holds, const char* what)
{
    if (!holds) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

FILE* null_stream()
{
    // The local static is opened once, on the first call, and kept for the whole run. Every
    // input's output and errors go to it, so the fuzzer prints nothing.
    static FILE* stream = fopen("/dev/null", "w");
    if (stream == nullptr)
        abort();
    return stream;
}

// What the fake procedures check against and answer.
struct Dispatch {
    // The parsed line that the fakes compare their arguments with. It is null during a whole run
    // through command_line_run, whose line is not visible here, so the fakes then only count the
    // call.
    const CommandLine* line = nullptr;
    bool answer = false;
    // Counted so that the caller can check that no more than one procedure ran per dispatch.
    int calls = 0;
    uint8_t called = 0;  // the command whose procedure ran
};
// The procedure signatures carry no context, so the fakes reach their expectations through this
// global, which is reset before each dispatch.
Dispatch dispatch;

// A text that lies wholly inside the parser's copy of the tail.
bool inside_text(const char* argument)
{
    // A pointer counts only if it starts within the TAIL_CAPACITY bytes of the parser's copy and a
    // nul follows before that copy ends.
    const char* text = dispatch.line->text;
    if (argument < text || argument >= text + TAIL_CAPACITY)
        return false;
    // The bytes from the argument to the end of the copy, so memchr never reads past it; an
    // argument 10 bytes before the end must find its nul within those 10.
    size_t room = static_cast<size_t>(text + TAIL_CAPACITY - argument);
    return memchr(argument, '\0', room) != nullptr;
}

bool database_sound(const char* database)
{
    // Without -d the procedures must receive the literal name "current"; with -d the name must
    // point into the tail copy.
    if ((dispatch.line->switches & SWITCH_DATABASE) == 0)
        return database != nullptr && strcmp(database, "current") == 0;
    return database != nullptr && inside_text(database);
}

bool procedure_called(uint8_t command, const char* path, const char* database, int switches)
{
    // Counted before the null test, so a call made during a whole run is still tallied.
    ++dispatch.calls;
    dispatch.called = command;
    if (dispatch.line == nullptr)  // a whole run parses into a line of its own
        return dispatch.answer;
    // The rest compares what was handed over with the line that was read: the same command, a path
    // inside the copy or none, a sound database, and the switches unchanged.
    check(dispatch.line->command == command, "the procedure of the command read");
    check(path == nullptr || inside_text(path), "the path lies in the tail copy");
    check(database_sound(database), "the database is -d's argument or current");
    check(switches == dispatch.line->switches, "the switches read are handed on");
    return dispatch.answer;
}

bool fake_create(const char* path, const char* database, int switches)
{
    // Each command that takes an argument must receive one; procedure_called then makes the checks
    // shared by every command.
    check(path != nullptr, "-c has a path");
    return procedure_called(COMMAND_CREATE, path, database, switches);
}
bool fake_add(const char* path, const char* database, int switches)
{
    check(path != nullptr, "-a has a path");
    return procedure_called(COMMAND_ADD, path, database, switches);
}
bool fake_verify(const char* path, const char* database, int switches)
{
    check(path != nullptr, "-v has a path");
    return procedure_called(COMMAND_VERIFY, path, database, switches);
}
bool fake_new_files(const char* external, const char* database, int switches)
{
    check(external != nullptr, "-i has a database");
    // The -i procedure must never be reached with -k, -0 or --trust-digests; those switches have
    // to be refused before the call.
    check((switches & (SWITCH_DELETE_DUPLICATES | SWITCH_DELETE_EMPTY | SWITCH_TRUST_DIGESTS)) == 0,
          "-i never deletes");
    return procedure_called(COMMAND_NEW_FILES, external, database, switches);
}
bool fake_optimize(const char* database)
{
    // In a whole run the line is not available, so the fake passes 0 for the switches. With a
    // line, it hands on line->switches so that the shared comparison of switches still holds.
    if (dispatch.line == nullptr)
        return procedure_called(COMMAND_OPTIMIZE, nullptr, database, 0);
    check((dispatch.line->switches & (SWITCH_DELETE_DUPLICATES | SWITCH_DELETE_EMPTY)) == 0, "-o never deletes");
    return procedure_called(COMMAND_OPTIMIZE, nullptr, database, dispatch.line->switches);
}

const CommandProcedures fake_procedures = {fake_create, fake_add, fake_verify, fake_new_files, fake_optimize};

bool takes_argument(uint8_t command)
{
    return command == COMMAND_CREATE || command == COMMAND_ADD || command == COMMAND_VERIFY ||
           command == COMMAND_NEW_FILES;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The tail is text up to its first nul byte, as a C string reaches the parser.
    std::string tail(reinterpret_cast<const char*>(data), size);
    FILE* out = null_stream();
    CommandLine line;
    int status = -1;
    // Both streams go to /dev/null. status starts at -1, so a refusal that leaves it unset fails
    // the check below.
    bool parsed = parse_command_line(tail.c_str(), &line, &status, out, out);
    if (!parsed) {
        check(status == 0 || status == 1, "a refused line ends with status 0 or 1");
        return 0;
    }

    // A command of 0 means none was given, as with a tail of switches only.
    check(line.command == 0 || line.command == COMMAND_HELP || line.command == COMMAND_OPTIMIZE ||
              takes_argument(line.command), "at most one known command");
    check((line.switches &
           ~(SWITCH_DATABASE | SWITCH_DELETE_DUPLICATES | SWITCH_DELETE_EMPTY | SWITCH_TRUST_DIGESTS)) == 0,
          "only known switches");
    // Reset before pointing at this input's line, so that nothing from the previous input reaches
    // the checks.
    dispatch = Dispatch{};
    dispatch.line = &line;
    check((line.path != nullptr) == takes_argument(line.command), "a path exactly for -c, -a, -v and -i");
    check(line.path == nullptr || inside_text(line.path), "the path lies in the tail copy");
    check((line.database != nullptr) == ((line.switches & SWITCH_DATABASE) != 0), "a database exactly for -d");
    check(line.database == nullptr || inside_text(line.database), "the database lies in the tail copy");
    // Counts up to the first nul, where c_str ends even when the input holds nul bytes. A path or
    // database is a strict part of the tail, so it is shorter: for "-c x", 1 < 4.
    size_t tail_length = strlen(tail.c_str());
    check(line.path == nullptr || strlen(line.path) < tail_length, "the path is shorter than the tail");
    check(line.database == nullptr || strlen(line.database) < tail_length, "the database is shorter than the tail");

    // Either answer of the procedure, to reach both statuses.
    for (bool answer : {false, true}) {
        dispatch.answer = answer;
        dispatch.calls = 0;
        dispatch.called = 0;
        int result = run_command(&line, &fake_procedures, out, out);
        check(result == 0 || result == 1, "run_command answers 0 or 1");
        check(dispatch.calls <= 1, "at most one procedure runs");
        // Without a call, only these causes are allowed: no command, -h, a switch other than -d,
        // or a database name that database_name_usable refuses.
        if (dispatch.calls == 1)
            check(result == (answer ? 0 : 1), "the status follows the procedure's answer");
        else
            check(line.command == 0 || line.command == COMMAND_HELP || (line.switches & ~SWITCH_DATABASE) != 0 ||
                      (line.database != nullptr && !database_name_usable(line.database)),
                  "a command with fitting switches and a database name reaches its procedure");
    }

    dispatch = Dispatch{};
    dispatch.answer = true;
    // command_line_run parses the tail again by itself. dispatch.line stays null, so the fakes
    // only count the call.
    int whole = command_line_run(tail.c_str(), &fake_procedures, out, out);
    check(whole == 0 || whole == 1, "a whole run answers 0 or 1");
    check(dispatch.calls <= 1, "a whole run runs at most one procedure");
    return 0;
}
