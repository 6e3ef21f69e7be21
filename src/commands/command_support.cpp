#include "commands/command_support.h"

#include <cerrno>
#include <cstdio>

std::vector<FileIdentity> run_own_files(const char* database, const PendingWrite* pending)
{
    std::vector<std::string> paths = {database_file_name(database), database_backup_name(database),
                                      database_log_name(database), run_lock_name(database), FOUND_LOG_NAME};
    if (pending != nullptr && !pending->temp.empty())
        paths.push_back(pending->temp);
    // Output redirected into the tree walked is the run's own writing too.
    std::vector<FileIdentity> own = platform_standard_stream_files();
    for (const std::string& path : paths) {
        FileIdentity identity;
        if (platform_file_identity(path.c_str(), &identity) == 0)
            own.push_back(identity);
    }
    return own;
}

std::string run_lock_name(const char* database)
{
    // Cut like the temporary files' names, so that any name a database can
    // have gives a lock file; two names that differ only past the cut share one.
    return platform_name_with_suffix(database, ".lock");
}

bool run_lock_take(const char* database, FileLock* lock)
{
    std::string name = run_lock_name(database);
    int err = platform_lock_take(name.c_str(), false, lock);
    if (platform_error_busy(err)) {
        fprintf(stderr, "waiting for another run on %s...\n", name_shown(database).c_str());
        err = platform_lock_take(name.c_str(), true, lock);
    }
    if (err != 0) {
        fprintf(stderr, "cannot lock the database with %s: %s\n", name_shown(name).c_str(), error_reason(err).c_str());
        return false;
    }
    // Every writer holds this lock, so a temporary file of the database or
    // its backup that no run of this process made belongs to a run that died.
    for (const std::string& target : {database_file_name(database), database_backup_name(database)}) {
        err = platform_remove_stale_writes(target.c_str());
        if (err != 0)
            fprintf(stderr, "cannot remove the stale temporary files of %s: %s\n", name_shown(target).c_str(),
                    error_reason(err).c_str());
    }
    return true;
}

bool file_holds_text(const char* path)
{
    ScopedFile file;
    if (platform_open_read(path, &file.value) != 0)
        return true;
    unsigned char buffer[65536];
    for (;;) {
        size_t got = 0;
        if (platform_read(&file.value, buffer, sizeof buffer, &got) != 0)
            return true;
        if (got == 0)
            return false;
        // White space as the record reader skips it.
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] != ' ' && (buffer[i] < '\t' || buffer[i] > '\r'))
                return true;
        }
    }
}

std::vector<std::string> run_log_forbidden(const char* database)
{
    return {database_file_name(database), database_backup_name(database)};
}

void index_release_scoped(DigestIndex* index)
{
    index_release(index);
}

bool run_links_owned(const char* database, bool backup)
{
    std::vector<std::string> written = {database_file_name(database)};
    if (backup)
        written.push_back(database_backup_name(database));
    for (const std::string& path : written) {
        if (platform_link_foreign(path.c_str())) {
            fprintf(stderr, "cannot write %s: it is a symbolic link that another user owns\n", path.c_str());
            return false;
        }
    }
    return true;
}
