// Commands whose procedures have not been written yet refuse to run rather
// than pretend to succeed. Each is removed from here when it lands.
#include "commands/commands.h"

#include <cstdio>

static bool not_landed(const char* command)
{
    fprintf(stderr, "command %s is not available in this build yet\n", command);
    return false;
}

bool command_create(const char*, const char*, int) { return not_landed("-c"); }
bool command_add(const char*, const char*, int) { return not_landed("-a"); }
bool command_verify(const char*, const char*, int) { return not_landed("-v"); }
bool command_new_files(const char*, const char*, int) { return not_landed("-i"); }
