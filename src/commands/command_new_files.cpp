#include "commands/command_support.h"
#include "commands/commands.h"
#include "commands/run_log.h"

#include <cstdio>

namespace {

struct NewFilesCount {
    int records = 0;     // external records read
    int duplicates = 0;  // of them, contents the index already held
    bool read = true;    // false when reading the external database failed
};

// Reads the external database record by record against the index, logging the
// path of every record whose contents the index lacks. Each new contents is
// recorded, so it is listed once, under its first path.
NewFilesCount find_new_files(RunLog* log, DigestIndex* index, const char* external)
{
    RecordReader reader;
    database_open_records(external, &reader);
    printf("Loading and looking for new files\nin external database, please wait...\n");
    NewFilesCount count;
    DatabaseRecord record;
    for (;;) {
        RecordStatus status = database_next_record(&reader, &record, count.records);
        if (status == RECORD_END)
            break;
        if (status != RECORD_READ) {
            // A database that holds text of which not one record reads is
            // unknown, not empty.
            count.read = status == RECORD_CORRUPT &&
                         (count.records > 0 || !file_holds_text(database_file_name(external).c_str()));
            break;
        }
        ++count.records;
        if (index_find_or_insert(index, hex_to_digest(record.digest_text), record.path) != nullptr)
            ++count.duplicates;
        else
            fprintf(log->file, "%s\n", record.path);
    }
    record_reader_close(&reader);
    // After a failed read the rest of the external database is unknown.
    if (count.read && count.records == count.duplicates)
        fputs("There are not new files.\n", log->file);
    printf("%i lines in database\n", count.records);
    return count;
}

}  // namespace

bool command_new_files(const char* external, const char* database, int)
{
    ScopedLog log;
    std::vector<std::string> forbidden = run_log_forbidden(database);
    forbidden.push_back(database_file_name(external));
    if (!log_open(&log.value, FOUND_LOG_NAME, forbidden))
        return false;
    fputs("New files:\n\n", log.value.file);
    SystemTime start;
    platform_system_time(&start);
    ScopedIndex index;
    load_database(database, &index.value);
    NewFilesCount count;
    bool compared = false;
    if (index.value.root == nullptr) {
        fputs("I have not database to check, file is empty?\n", stderr);
    } else {
        count = find_new_files(&log.value, &index.value, external);
        compared = count.read;
    }
    index_release(&index.value);
    SystemTime end;
    platform_system_time(&end);
    log_new_files_statistics(&log.value, database, external, count.records, count.duplicates);
    log_elapsed(&log.value, start, end);
    if (!log_close(&log.value))
        return false;
    printf("work done\n");
    return compared;
}
