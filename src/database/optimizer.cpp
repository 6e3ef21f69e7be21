#include "database/record_table.h"
#include "database/record_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using ScopedTable = Scoped<RecordTable, table_release>;
using ScopedReader = Scoped<RecordReader, record_reader_close>;
using ScopedWriter = Scoped<RecordWriter, record_writer_close>;

// The first eight bytes of a slot's digest text as a number that orders like
// the text itself; the bytes after the terminator are zero.
uint64_t digest_prefix(const char* slot)
{
    uint64_t prefix = 0;
    for (int i = 0; i < 8; ++i)
        prefix = prefix << 8 | static_cast<unsigned char>(slot[i]);
    return prefix;
}

struct SortKey {
    uint64_t prefix = 0;
    uint32_t slot = 0;
};

// The slots in the order of their digest texts, compared as terminated texts.
// Sorting small keys rather than whole slots moves far less memory.
std::vector<uint32_t> sorted_slots(const RecordTable* table)
{
    std::vector<SortKey> keys(table->count);
    for (size_t i = 0; i < table->count; ++i)
        keys[i] = SortKey{digest_prefix(table_slot(table, i)), static_cast<uint32_t>(i)};
    std::sort(keys.begin(), keys.end(), [table](const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return strcmp(table_slot(table, a.slot), table_slot(table, b.slot)) < 0;
    });
    std::vector<uint32_t> order(table->count);
    for (size_t i = 0; i < table->count; ++i)
        order[i] = keys[i].slot;
    return order;
}

// A run of the sorted order still to be written: positions first to first + count - 1.
struct Range {
    size_t first = 0;
    size_t count = 0;
};
using RangeQueue = std::deque<Range>;

bool write_slot(RecordWriter* writer, const RecordTable* table, uint32_t slot)
{
    const char* bytes = table_slot(table, slot);
    return record_writer_put(writer, bytes + DIGEST_SLOT_SIZE, bytes);
}

// Writes each range's middle record before the ranges on either side of it,
// oldest range first, so that loading the file in order builds a tree of
// minimal height. A range of one or two records is written whole.
bool write_balanced(RecordWriter* writer, const RecordTable* table, const std::vector<uint32_t>& order)
{
    RangeQueue queue;
    queue.push_back(Range{0, order.size()});
    while (!queue.empty()) {
        Range range = queue.front();
        queue.pop_front();
        if (range.count > 2) {
            size_t middle = range.count / 2;
            if (!write_slot(writer, table, order[range.first + middle]))
                return false;
            queue.push_back(Range{range.first, middle});
            queue.push_back(Range{range.first + middle + 1, range.count - middle - 1});
            continue;
        }
        for (size_t i = 0; i < range.count; ++i) {
            if (!write_slot(writer, table, order[range.first + i]))
                return false;
        }
    }
    return record_writer_flush(writer);
}

void report_read_failure(const RecordReader* reader)
{
    fprintf(stderr, "cannot read the database file %s: error 0x%x\n", reader->name.c_str(), reader->error);
}

}  // namespace

bool optimize_database(const char* name)
{
    std::string file_name = database_file_name(name);
    int err = database_backup(name);
    if (err != 0) {
        fprintf(stderr, "backup failed: error 0x%x\n", err);
        return false;
    }

    printf("Checking database...\n");
    ScopedReader reader;
    if (record_reader_open(&reader.value, file_name.c_str()) != 0) {
        fprintf(stderr, "cannot open the database file\n");
        return false;
    }
    PassSummary first;
    PassOutcome outcome = table_measure(&reader.value, &first);
    if (outcome == PASS_CORRUPT) {
        fprintf(stderr, "uh? The database seems corrupt (line %i), cannot optimize\n", first.records);
        return false;
    }
    if (outcome == PASS_FAILED) {
        report_read_failure(&reader.value);
        return false;
    }
    printf("%i lines in database, seems ok\n", first.records);
    printf("Building tables...\n");

    ScopedTable table;
    ScopedWriter writer;
    ScopedWrite output;
    if (!table_allocate(&table.value, first) || !record_writer_open(&writer.value, &output.value)) {
        fprintf(stderr, "failed to get needed memory\n");
        return false;
    }

    if (record_reader_rewind(&reader.value) != 0) {
        fprintf(stderr, "cannot open the database file\n");
        return false;
    }
    outcome = table_fill(&reader.value, &table.value, first);
    if (outcome == PASS_CORRUPT) {
        fprintf(stderr, "uh? The database seems corrupt (line %i), cannot optimize\n", first.records);
        return false;
    }
    if (outcome == PASS_FAILED) {
        report_read_failure(&reader.value);
        return false;
    }
    if (outcome == PASS_CHANGED) {
        fprintf(stderr, "the database file changed while it was read, cannot optimize\n");
        return false;
    }
    record_reader_close(&reader.value);

    printf("Optimizing and saving database...\n");
    std::vector<uint32_t> order = sorted_slots(&table.value);
    if (!database_begin_write(file_name.c_str(), &output.value))
        return false;
    if (!write_balanced(&writer.value, &table.value, order) || !database_commit_write(&output.value))
        return false;
    printf("work done\n");
    return true;
}
