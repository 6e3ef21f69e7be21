/*
 * Builds the database's file names, opens and reads its records with the messages for failure and
 * corruption, and loads them into a digest index. A failure to open ends the process with status
 * 255; a corrupt or unreadable record only stops the load. load_database keeps a small ring of
 * records read but not yet inserted, prefetching each one's index slot as it is read and inserting
 * it LOAD_AHEAD records later, in file order.
 */
#include "database/database_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string database_file_name(const char* name)
{
    return std::string(name) + ".db";
}

std::string database_log_name(const char* name)
{
    return std::string(name) + ".log";
}

std::string database_backup_name(const char* name)
{
    return std::string(name) + ".old";
}

void database_name_check(const char* name)
{
    // A name of exactly DATABASE_NAME_MAX characters still passes.
    if (strlen(name) > DATABASE_NAME_MAX) {
        fputs("What the hell?!? That db name is TOO MUCH LONG\n", stderr);
        exit(255);
    }
}

void database_open_failed(const char* file, int err)
{
    fprintf(stderr, "cannot open the database file %s: %s\n", name_shown(file).c_str(), error_reason(err).c_str());
}

void database_open_records(const char* name, RecordReader* reader)
{
    database_name_check(name);
    std::string file_name = database_file_name(name);
    int err = record_reader_open(reader, file_name.c_str());
    if (err != 0) {
        database_open_failed(file_name.c_str(), err);
        exit(255);
    }
}

RecordStatus database_next_record(RecordReader* reader, DatabaseRecord* record, int records_read)
{
    RecordStatus status = record_reader_next(reader, record);
    if (status == RECORD_CORRUPT)
        fprintf(stderr, "uh? The database seems corrupt (line %i), don't expect reliable results\n",
                records_read);
    else if (status == RECORD_FAILED)
        fprintf(stderr, "cannot read the database file %s: %s\n", name_shown(reader->name).c_str(),
                error_reason(reader->error).c_str());
    return status;
}

namespace {

// Records read but not yet recorded: the loader reads this many records ahead
// of the index, so that the table slots they need are on their way by the
// time they are recorded, in file order.
constexpr size_t LOAD_AHEAD = 16;

struct PendingRecord {
    Digest digest;
    char path[1024];  // a record's path has at most 1023 characters
};

}  // namespace

LoadResult load_database(const char* name, DigestIndex* index)
{
    RecordReader reader;
    database_open_records(name, &reader);
    printf("Loading database, please wait...\n");
    platform_progress_begin(PROGRESS_LOAD, reader.name.c_str());
    ProgressState* progress = platform_progress();
    LoadResult result;
    DatabaseRecord record;
    PendingRecord pending[LOAD_AHEAD];
    size_t oldest = 0;
    size_t held = 0;
    for (;;) {
        RecordStatus status = database_next_record(&reader, &record, result.records);
        if (status == RECORD_END)
            break;
        if (status != RECORD_READ) {
            // What was read stays loaded.
            result.corrupt = true;
            break;
        }
        ++result.records;
        // With the ring full the oldest record goes in first, freeing its slot: after 16 records
        // with oldest 0, the 17th inserts pending[0], oldest becomes 1 and the new record lands at
        // (1 + 15) % 16 = 0.
        if (held == LOAD_AHEAD) {
            index_find_or_insert(index, pending[oldest].digest, pending[oldest].path);
            oldest = (oldest + 1) % LOAD_AHEAD;
            --held;
        }
        PendingRecord* next = &pending[(oldest + held) % LOAD_AHEAD];
        next->digest = hex_to_digest(record.digest_text);
        // Copied with its terminator, since the reader's copy lasts only until the next read; 1023
        // characters and the terminator fill the 1024 bytes.
        memcpy(next->path, record.path, record.path_length + 1);
        index_prefetch(index, next->digest);
        ++held;
        if (progress != nullptr && result.records % PROGRESS_RECORDS == 0) {
            progress->records = static_cast<uint64_t>(result.records);
            platform_progress_tick();
        }
    }
    // The records still held, after the end or a corrupt record, go in in the order they were
    // read.
    for (; held > 0; --held, oldest = (oldest + 1) % LOAD_AHEAD)
        index_find_or_insert(index, pending[oldest].digest, pending[oldest].path);
    record_reader_close(&reader);
    printf("%i lines in database\n", result.records);
    return result;
}
