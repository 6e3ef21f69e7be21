// What the command procedures share besides the run log.
#pragma once

#include "database/database_file.h"
#include "platform/platform.h"
#include "scan/scan_tree.h"

#include <string>
#include <vector>

// The file every -v and -i run writes its findings to, in the working directory.
constexpr const char* FOUND_LOG_NAME = "found.log";

// The files of this run, and of the database it works on, that a walk must
// never digest or delete: the database, its backup, its run log, found.log and
// the pending new database when there is one. Files that do not exist are left out.
std::vector<FileIdentity> run_own_files(const char* database, const PendingWrite* pending);

// The files a run log must never be: the database and its backup.
std::vector<std::string> run_log_forbidden(const char* database);

void index_release_scoped(DigestIndex* index);
using ScopedIndex = Scoped<DigestIndex, index_release_scoped>;
