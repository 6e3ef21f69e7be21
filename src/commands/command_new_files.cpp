#include "commands/command_support.h"
#include "commands/commands.h"
#include "commands/run_log.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct NewFilesCount {
    int records = 0;     // external records read
    int duplicates = 0;  // of them, contents the index already held
    bool read = true;    // false when reading the external database failed
};

void reader_release(RecordReader* reader)
{
    record_reader_close(reader);
}
using ScopedReader = Scoped<RecordReader, reader_release>;

// Reads the external database record by record against the index, logging the
// path of every record whose contents the index lacks. Each new contents is
// recorded, so it is listed once, under its first path.
NewFilesCount find_new_files(RunLog* log, DigestIndex* index, const char* external)
{
    database_name_check(external);
    std::string file_name = database_file_name(external);
    ScopedReader reader;
    if (record_reader_open(&reader.value, file_name.c_str()) != 0) {
        fputs("cannot open the database file\n", stderr);
        exit(255);
    }
    printf("Loading and looking for new files\nin external database, please wait...\n");
    NewFilesCount count;
    DatabaseRecord record;
    for (;;) {
        RecordStatus status = record_reader_next(&reader.value, &record);
        if (status == RECORD_END)
            break;
        if (status == RECORD_CORRUPT) {
            fprintf(stderr, "uh? The database seems corrupt (line %i), don't expect reliable results\n",
                    count.records);
            break;
        }
        if (status == RECORD_FAILED) {
            fprintf(stderr, "cannot read %s: error 0x%x\n", file_name.c_str(),
                    static_cast<unsigned>(reader.value.error));
            count.read = false;
            break;
        }
        ++count.records;
        if (index_find_or_insert(index, hex_to_digest(record.digest_text), record.path) != nullptr)
            ++count.duplicates;
        else
            fprintf(log->file, "%s\n", record.path);
    }
    record_reader_close(&reader.value);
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
    if (!log_open(&log.value, FOUND_LOG_NAME))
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
