#include "commands/command_support.h"
#include "commands/commands.h"
#include "commands/run_log.h"

#include <cstdio>

namespace {

// Walks path into index for -c and -a, with the digest cache unless it is
// off; the cache is left saving while the caller writes the database, and
// waited for by the caller. The pending database is left out of the walk like
// the run's other files.
ScanResult scan_into(RunLog* log, const char* path, const char* database, int switches, int threads,
                     DigestIndex* index, const PendingWrite* pending, ScanCounters* counters, DigestCache* cache)
{
    ScanWalk walk;
    if (digest_cache_open(cache))
        walk.cache = cache;
    walk.threads = threads;
    walk.log = log->file;
    walk.switches = switches;
    walk.limit = SCAN_LIMIT_FULL;
    walk.record_storable_only = true;
    walk.counters = counters;
    walk.index = index;
    walk.own_files = run_own_files(database, pending);
    ScanResult result = scan_tree(&walk, path);
    if (walk.cache != nullptr)
        digest_cache_save_start(walk.cache);
    scan_report_absent(&walk);
    return result;
}

bool run_end(RunLog* log, const SystemTime& start, const char* database, const char* path, int files,
             const ScanCounters& counters)
{
    SystemTime end;
    platform_system_time(&end);
    log_scan_statistics(log, "Added", database, path, files, counters);
    log_elapsed(log, start, end);
    platform_progress_end(log->name.c_str());
    if (!log_close(log))
        return false;
    printf("work done\n");
    return true;
}

}  // namespace

bool command_create(const char* path, const char* database, int switches)
{
    int threads = 1;
    if (!scan_threads_choose(&threads) || !md5_kernel_choose())
        return false;
    database_name_check(database);
    if (!run_links_owned(database, false))
        return false;
    ScopedLock lock;
    if (!run_lock_take(database, &lock.value))
        return false;
    // The new database is written beside the old one, which stays whole until
    // the new one is complete; creating it first tells at once whether it can be.
    ScopedWrite output;
    if (!database_begin_write(database_file_name(database).c_str(), &output.value))
        return false;
    ScopedLog log;
    if (!log_open(&log.value, database_log_name(database).c_str(), run_log_forbidden(database)))
        return false;
    SystemTime start;
    platform_system_time(&start);
    printf("Building database, please wait...\n");
    ScopedIndex index;
    ScanCounters counters;
    ScopedCache cache;
    ScanResult scan =
        scan_into(&log.value, path, database, switches, threads, &index.value, &output.value, &counters, &cache.value);
    // A starting path that cannot be listed is a mistake, not an empty tree:
    // the database stays as it was.
    bool saved = false;
    if (scan.listed) {
        printf("Saving database...\n");
        saved = index_save(&output.value, &index.value) && database_commit_write(&output.value);
    }
    digest_cache_save_wait(&cache.value);
    index_release(&index.value);
    return run_end(&log.value, start, database, path, scan.files, counters) && saved;
}

bool command_add(const char* path, const char* database, int switches)
{
    int threads = 1;
    if (!scan_threads_choose(&threads) || !md5_kernel_choose())
        return false;
    database_name_check(database);
    if (!run_links_owned(database, true))
        return false;
    ScopedLock lock;
    if (!run_lock_take(database, &lock.value))
        return false;
    ScopedLog log;
    if (!log_open(&log.value, database_log_name(database).c_str(), run_log_forbidden(database)))
        return false;
    SystemTime start;
    platform_system_time(&start);
    ScopedIndex index;
    LoadResult loaded = load_database(database, &index.value);
    ScanCounters counters;
    ScanResult scan;
    ScopedCache cache;
    bool saved = false;
    bool backed_up = true;
    if (index.value.root == nullptr && !file_holds_text(database_file_name(database).c_str())) {
        fputs("The database is empty, use -c instead\n", stderr);
    } else if (loaded.corrupt || index.value.root == nullptr) {
        // Saving what was loaded would drop every record after the bad one,
        // or all of them when not even the first one could be read.
        fprintf(stderr, "the database %s was left unchanged\n", name_shown(database_file_name(database)).c_str());
    } else {
        ScopedWrite output;
        if (!database_begin_write(database_file_name(database).c_str(), &output.value))
            return false;
        printf("Building new database, please wait...\n");
        scan = scan_into(&log.value, path, database, switches, threads, &index.value, &output.value, &counters,
                         &cache.value);
        if (scan.listed) {
            // The backup is taken while the database is still the one loaded;
            // a failed copy is reported but does not stop the command.
            int err = database_backup(database);
            if (err != 0) {
                database_backup_failed(database, err);
                backed_up = false;
            }
            printf("Saving database...\n");
            saved = index_save(&output.value, &index.value) && database_commit_write(&output.value);
        }
        digest_cache_save_wait(&cache.value);
    }
    index_release(&index.value);
    return run_end(&log.value, start, database, path, scan.files, counters) && saved && backed_up;
}
