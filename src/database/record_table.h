// The optimizer's table of every record of a database, and the two passes
// that size it and fill it.
#pragma once

#include "database/database_file.h"

#include <cstdint>

constexpr size_t DIGEST_SLOT_SIZE = 33;  // the digest text and its terminator, at byte 0

// Every record of the database in one allocation: slot i holds the digest text
// at byte 0 (the bytes after its terminator zero) and the path at byte 33.
struct RecordTable {
    char* slots = nullptr;
    size_t count = 0;      // slots allocated, as many as the first pass counted
    size_t slot_size = 0;  // the longest path plus one, plus 33
};

// What a pass saw; the second pass must see the same as the first.
struct PassSummary {
    int records = 0;
    size_t longest_path = 0;
    uint64_t fingerprint = 0;  // of every path and digest text, in order
};

enum PassOutcome {
    PASS_DONE,     // every record read
    PASS_CORRUPT,  // a record did not scan
    PASS_CHANGED,  // the records differ from those of the first pass
    PASS_FAILED,   // reading failed; the errno is in reader->error
};

// First pass: counts the records, measures the longest path, fingerprints them.
PassOutcome table_measure(RecordReader* reader, PassSummary* summary);
// Allocates slots for the records the first pass counted; false when memory
// (or the size type) does not suffice. Prints nothing.
bool table_allocate(RecordTable* table, const PassSummary& first);
// Second pass: fills the table, never past its slots nor with a path longer
// than a slot holds; PASS_CHANGED when the records are not the first pass's.
PassOutcome table_fill(RecordReader* reader, RecordTable* table, const PassSummary& first);
void table_release(RecordTable* table);

inline char* table_slot(const RecordTable* table, size_t slot)
{
    return table->slots + slot * table->slot_size;
}
