#include "commands/command_support.h"
#include "commands/commands.h"

bool command_optimize(const char* database)
{
    // A name too long for the database is too long for its lock file too.
    database_name_check(database);
    if (!run_links_owned(database, true))
        return false;
    ScopedLock lock;
    if (!run_lock_take(database, &lock.value))
        return false;
    return optimize_database(database);
}
