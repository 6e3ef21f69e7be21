// Writes database records through a large buffer into a pending database,
// leaving out the records that would not read back as they were written.
#pragma once

#include "database/database_file.h"

struct RecordWriter {
    PendingWrite* output = nullptr;
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    bool failed = false;  // a write failed and was reported; nothing more is written
};

// False, with nothing printed, when the buffer cannot be had.
bool record_writer_open(RecordWriter* writer, PendingWrite* output);
// Adds "path*digest\n", or reports the path on standard error and leaves the
// record out when it could not be read back. False once a write has failed.
bool record_writer_put(RecordWriter* writer, const char* path, const char* digest_text);
// Writes what the buffer holds. False, with a message naming the file and the
// error code, when a write fails.
bool record_writer_flush(RecordWriter* writer);
void record_writer_close(RecordWriter* writer);
