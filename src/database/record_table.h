// The optimizer's table of every record of a database, and the two passes
// that size it and fill it.
#pragma once

#include "database/database_file.h"

#include <cstdint>

constexpr size_t DIGEST_SLOT_SIZE = 33;  // the digest text and its terminator, at byte 0

// Every record of the database in one allocation, packed one after another:
// record i holds the digest text at its byte 0 (the bytes after its terminator
// zero) and the path at its byte 33. Packed, the table takes the room the
// records need, however long the longest path.
struct RecordTable {
    char* bytes = nullptr;
    size_t* offsets = nullptr;  // where each record starts in bytes
    size_t count = 0;           // records room was made for, as many as the first pass counted
    size_t size = 0;            // bytes allocated, as the first pass measured
};

// What a pass saw; the second pass must see the same as the first.
struct PassSummary {
    int records = 0;
    size_t bytes = 0;          // the room the records take in a table
    uint64_t fingerprint = 0;  // of every path and digest text, in order
};

enum PassOutcome {
    PASS_DONE,     // every record read
    PASS_CORRUPT,  // a record did not scan
    PASS_CHANGED,  // the records differ from those of the first pass
    PASS_FAILED,   // reading failed; the errno is in reader->error
};

// First pass: counts the records, measures their room, fingerprints them.
PassOutcome table_measure(RecordReader* reader, PassSummary* summary);
// Allocates room for the records the first pass counted; false when memory
// (or the size type) does not suffice. Prints nothing.
bool table_allocate(RecordTable* table, const PassSummary& first);
// Second pass: fills the table, never past its records nor its bytes;
// PASS_CHANGED when the records are not the first pass's.
PassOutcome table_fill(RecordReader* reader, RecordTable* table, const PassSummary& first);
void table_release(RecordTable* table);

// Record number slot of the table.
inline char* table_slot(const RecordTable* table, size_t slot)
{
    return table->bytes + table->offsets[slot];
}
