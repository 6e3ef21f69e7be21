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
// never digest or delete: the database, its backup, its run log, its lock
// file, found.log, the pending new database when there is one, and the files
// standard output and error are redirected to. Files that do not exist are left out.
std::vector<FileIdentity> run_own_files(const char* database, const PendingWrite* pending);

// name + ".lock", its last name cut short if the whole would pass the
// file-name limit: the lock file every writer of the database holds for its run.
std::string run_lock_name(const char* database);

// Takes the lock of the database's writers (-c, -a, -o) for the whole run,
// saying "waiting for another run on <name>..." while another writer holds it,
// then removes the temporary files that killed writers left behind. False
// after a message when the lock cannot be taken.
bool run_lock_take(const char* database, FileLock* lock);

// True when the file holds anything besides white space, or cannot be read to
// its end: a database that loaded no record is empty only when this is false.
bool file_holds_text(const char* path);

// False, after "cannot write PATH: it is a symbolic link that another user
// owns", when the database (and with backup its backup) is a link, or leads
// through one, that the user running the command does not own: whoever
// placed it would choose which file the command overwrites.
bool run_links_owned(const char* database, bool backup);

// The files a run log must never be: the database and its backup.
std::vector<std::string> run_log_forbidden(const char* database);

void index_release_scoped(DigestIndex* index);
using ScopedIndex = Scoped<DigestIndex, index_release_scoped>;
