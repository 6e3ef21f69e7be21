// Database files: records of "path*digest" lines. The shared record reader,
// the loader, the safe writer, the backup and the optimizer (-o).
#pragma once

#include "database/digest_index.h"
#include "platform/platform.h"

#include <string>

// Loading and saving show their progress every so many records.
constexpr int PROGRESS_RECORDS = 1 << 16;

// Database names longer than this are refused.
constexpr size_t DATABASE_NAME_MAX = 1020;

// name + ".db", name + ".log", name + ".old".
std::string database_file_name(const char* name);
std::string database_log_name(const char* name);
std::string database_backup_name(const char* name);

// Reads records exactly as the scan pattern "%1023[^*]*%32[^\n]\n" would, in a
// loop that stops at end of file: the same fields, limits, white-space skipping
// and the same record at which the scan would fail. Reads through a large buffer.
struct RecordReader {
    OpenFile file;
    std::string name;              // the file read, opened again by a rewind
    unsigned char* buffer = nullptr;
    size_t capacity = 0;
    size_t start = 0;              // first byte not yet scanned
    size_t end = 0;                // bytes held in the buffer
    bool file_ended = false;       // the last read met the end of the file
    bool record_read = false;      // white space after the last record not yet skipped
    int error = 0;                 // errno of a failed read
};

struct DatabaseRecord {
    const char* path = nullptr;  // terminated, valid until the next read
    size_t path_length = 0;
    char digest_text[33] = {};   // up to 32 characters, terminated
    size_t digest_length = 0;
};

enum RecordStatus {
    RECORD_READ,     // *record holds the next record
    RECORD_END,      // end of file after the last record
    RECORD_CORRUPT,  // the next record does not scan (an empty file included)
    RECORD_FAILED,   // reading failed; the errno is in reader->error
};

// 0 or errno.
int record_reader_open(RecordReader* reader, const char* path);
RecordStatus record_reader_next(RecordReader* reader, DatabaseRecord* record);
// Starts again from the first record, opening the file anew. 0 or errno.
int record_reader_rewind(RecordReader* reader);
void record_reader_close(RecordReader* reader);

// Ends the process with status 255 when the database name is too long.
void database_name_check(const char* name);

// Opens name + ".db" to read its records. Ends the process with status 255
// when the name is too long or the file cannot be opened.
void database_open_records(const char* name, RecordReader* reader);

// The next record of a database opened by database_open_records, records_read
// records into it; a corrupt record or a failed read is reported here.
RecordStatus database_next_record(RecordReader* reader, DatabaseRecord* record, int records_read);

// Outcome of loading a database into an index.
struct LoadResult {
    int records = 0;       // records read before the end or the corrupt record
    bool corrupt = false;  // loading stopped at a record that did not scan
};

// Loads name + ".db" into an empty index, printing the progress and corrupt
// messages. Ends the process with status 255 when the name is too long or the
// file cannot be opened.
LoadResult load_database(const char* name, DigestIndex* index);

// True when a record can hold path and read it back the same: 1 to 1023
// characters, no "*", and no white space at its start (the reader skips white
// space between records).
bool database_path_storable(const char* path);

// Starts writing a new version of the database file path beside it; the
// database itself is replaced only by database_commit_write. False, with
// "cannot create the database file" naming the file and the error code.
bool database_begin_write(const char* path, PendingWrite* output);

// Writes every record of the index to the pending database in the order
// index_preorder gives, so that loading the file rebuilds the same tree. A path
// that would not read back the same ("*" in it, leading white space, 1024
// characters or more) is left out and reported. False, with a message naming
// the file and the error code, when a write fails or memory for the order runs
// out; the caller then abandons the pending write (ScopedWrite does).
bool index_save(PendingWrite* output, const DigestIndex* index);

// Syncs the new version and renames it over the database, keeping the
// database's permission bits. False with a message naming the file and the
// error code on failure; the previous database is then left whole.
bool database_commit_write(PendingWrite* output);

// Says that the database file could not be opened: "cannot open the database
// file", the file and the reason.
void database_open_failed(const char* file, int err);
// Says that the backup of name could not be taken: "backup failed: error 0x..",
// naming the database and the backup, or saying that there is no database.
void database_backup_failed(const char* name, int err);

// Copies name + ".db" over the backup name + ".old", replacing it whole or not
// at all. Prints nothing: 0 or the errno, for the caller to report or ignore.
int database_backup(const char* name);
// The same copy up to its commit, which is left to the caller (see
// platform_copy_file_begin).
int database_backup_begin(const char* name, PendingWrite* copy);

// Carries out -o on the named database. False when the command could not do its job.
bool optimize_database(const char* name);
