// The command procedures and the run log they share. Each answers true when it
// did its job and false when it could not (the process then ends with status 1);
// fatal conditions end the process with status 255 where they are met.
#pragma once

// The product's version, named by the banner and every run log.
constexpr const char* TARNWICK_VERSION = "1.4";

// The whole command line, program name included, that the run logs quote.
void log_set_command_line(const char* command_line);

bool command_create(const char* path, const char* database, int switches);
bool command_add(const char* path, const char* database, int switches);
bool command_verify(const char* path, const char* database, int switches);
bool command_new_files(const char* external, const char* database, int switches);
// -o: optimizes the database while holding the lock of its writers.
bool command_optimize(const char* database);
