// The run log every command except -h and -o leaves: header, findings,
// statistics and the elapsed time.
#pragma once

#include "platform/platform.h"
#include "scan/scan_tree.h"

#include <cstdio>
#include <string>
#include <vector>

struct RunLog {
    FILE* file = nullptr;
    std::string name;
};

// Creates (or empties) the log file and writes the header quoting the command
// line. Refuses, with a message naming it, a log that is a symbolic link, is
// not a regular file (a FIFO would hold the run until read) or is the same
// file as one of databases (files that need not exist); the file is then
// left as it was. False after "cannot create the log file" when it cannot be created.
bool log_open(RunLog* log, const char* name, const std::vector<std::string>& databases);

// The statistics block of -c and -a (counted_label "Added") or of -v ("New"),
// ending with the space the duplicates take and the space deleting freed.
void log_scan_statistics(RunLog* log, const char* counted_label, const char* target, const char* path,
                         int files, const ScanCounters& counters);
// The statistics block of -i.
void log_new_files_statistics(RunLog* log, const char* target, const char* external, int records,
                              int duplicates);

// Writes the elapsed-time line for a run from start to end (UTC; a run that
// crosses midnight is one that ended the next day).
void log_elapsed(RunLog* log, const SystemTime& start, const SystemTime& end);

// Closes the log. False, after a message naming the file and the error code,
// when any write to it failed.
bool log_close(RunLog* log);
// Closes the log without checking; a no-op once closed. For early returns.
void log_release(RunLog* log);
using ScopedLog = Scoped<RunLog, log_release>;
