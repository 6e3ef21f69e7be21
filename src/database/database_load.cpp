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

LoadResult load_database(const char* name, DigestIndex* index)
{
    if (strlen(name) > DATABASE_NAME_MAX) {
        fprintf(stderr, "What the hell?!? That db name is TOO MUCH LONG\n");
        exit(255);
    }
    RecordReader reader;
    if (record_reader_open(&reader, database_file_name(name).c_str()) != 0) {
        fprintf(stderr, "cannot open the database file\n");
        exit(255);
    }
    printf("Loading database, please wait...\n");
    LoadResult result;
    DatabaseRecord record;
    for (;;) {
        RecordStatus status = record_reader_next(&reader, &record);
        if (status == RECORD_END)
            break;
        if (status == RECORD_CORRUPT) {
            fprintf(stderr, "uh? The database seems corrupt (line %i), don't expect reliable results\n",
                    result.records);
            result.corrupt = true;
            break;
        }
        if (status == RECORD_FAILED) {
            // What was read stays loaded, as after a corrupt record.
            fprintf(stderr, "cannot read the database file %s: error 0x%x\n", reader.name.c_str(), reader.error);
            result.corrupt = true;
            break;
        }
        ++result.records;
        index_find_or_insert(index, hex_to_digest(record.digest_text), record.path);
    }
    record_reader_close(&reader);
    printf("%i lines in database\n", result.records);
    return result;
}
