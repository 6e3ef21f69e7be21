#include "commands/command_support.h"

std::vector<FileIdentity> run_own_files(const char* database, const PendingWrite* pending)
{
    std::vector<std::string> paths = {database_file_name(database), database_backup_name(database),
                                      database_log_name(database), FOUND_LOG_NAME};
    if (pending != nullptr && !pending->temp.empty())
        paths.push_back(pending->temp);
    std::vector<FileIdentity> own;
    for (const std::string& path : paths) {
        FileIdentity identity;
        if (platform_file_identity(path.c_str(), &identity) == 0)
            own.push_back(identity);
    }
    return own;
}

std::vector<std::string> run_log_forbidden(const char* database)
{
    return {database_file_name(database), database_backup_name(database)};
}

void index_release_scoped(DigestIndex* index)
{
    index_release(index);
}
