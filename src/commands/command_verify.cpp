/*
 * Runs -v: loads the database into a digest index, walks path against it, and writes the findings
 * and the statistics to found.log. The walk uses the digest cache whenever it opens. A log that
 * cannot be created ends the run before the database is loaded. The index is released before the
 * statistics are written. The result is true only when the database held records and the starting
 * path could be listed.
 */
#include "commands/command_support.h"
#include "commands/commands.h"
#include "commands/run_log.h"

#include <cstdio>

bool command_verify(const char* path, const char* database, int switches)
{
    int threads = 1;
    if (!scan_threads_choose(&threads) || !md5_kernel_choose())
        return false;
    ScopedLog log;
    if (!log_open(&log.value, FOUND_LOG_NAME, run_log_forbidden(database)))
        return false;
    SystemTime start;
    platform_system_time(&start);
    ScopedIndex index;
    load_database(database, &index.value);
    ScanCounters counters;
    ScanResult scan;
    bool checked = false;
    if (index.value.root == nullptr) {
        fputs("I have not database to check, file is empty?\n", stderr);
    } else {
        printf("Looking for duplicated files, please wait...\n");
        ScopedCache cache;
        ScanWalk walk;
        if (digest_cache_open(&cache.value))
            walk.cache = &cache.value;
        walk.log = log.value.file;
        walk.switches = switches;
        walk.threads = threads;
        walk.limit = SCAN_LIMIT_SHORT;
        // The index is discarded after the walk, so every path may go in it.
        walk.record_storable_only = false;
        walk.counters = &counters;
        walk.index = &index.value;
        walk.own_files = run_own_files(database, nullptr);
        scan = scan_tree(&walk, path);
        if (walk.cache != nullptr)
            digest_cache_save(walk.cache);
        scan_report_absent(&walk);
        // A starting path that cannot be listed makes the command fail, even though the log is
        // still written and closed.
        checked = scan.listed;
    }
    index_release(&index.value);
    SystemTime end;
    platform_system_time(&end);
    log_scan_statistics(&log.value, "New", database, path, scan.files, counters);
    log_elapsed(&log.value, start, end);
    platform_progress_end(log.value.name.c_str());
    if (!log_close(&log.value))
        return false;
    printf("work done\n");
    return checked;
}
