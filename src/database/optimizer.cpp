#include "database/record_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

namespace {

constexpr size_t DIGEST_SLOT_SIZE = 33;  // the digest text and its terminator, at byte 0

// Every record of the database in one allocation: slot i holds the digest text
// at byte 0 and the path at byte 33, terminated.
struct RecordTable {
    char* slots = nullptr;
    size_t count = 0;      // slots allocated, as many as the first pass counted
    size_t slot_size = 0;  // the longest path plus one, plus 33
};

void record_table_release(RecordTable* table)
{
    free(table->slots);
    *table = RecordTable{};
}
using ScopedTable = Scoped<RecordTable, record_table_release>;
using ScopedReader = Scoped<RecordReader, record_reader_close>;
using ScopedWriter = Scoped<RecordWriter, record_writer_close>;

char* record_table_slot(const RecordTable* table, size_t slot)
{
    return table->slots + slot * table->slot_size;
}

// What the first pass saw, for the second pass to prove it reads the same file.
struct PassSummary {
    int records = 0;
    size_t longest_path = 0;
    uint64_t fingerprint = 0;
};

void summary_add(PassSummary* summary, std::string_view path, std::string_view digest_text)
{
    ++summary->records;
    summary->longest_path = std::max(summary->longest_path, path.size());
    std::hash<std::string_view> hash;
    uint64_t mixed = hash(path) * 31 + hash(digest_text);
    summary->fingerprint = (summary->fingerprint ^ mixed) * 0x9e3779b97f4a7c15u;
}

enum PassOutcome { PASS_DONE, PASS_CORRUPT, PASS_CHANGED, PASS_FAILED };

// Reads every record; fills the table too when one is given, never past the
// slots the first pass counted nor with a path longer than a slot holds.
PassOutcome read_pass(RecordReader* reader, RecordTable* table, PassSummary* summary)
{
    DatabaseRecord record;
    for (;;) {
        RecordStatus status = record_reader_next(reader, &record);
        if (status == RECORD_END)
            return PASS_DONE;
        if (status == RECORD_CORRUPT)
            return PASS_CORRUPT;
        if (status == RECORD_FAILED)
            return PASS_FAILED;
        std::string_view path(record.path);
        std::string_view digest_text(record.digest_text);
        if (table != nullptr) {
            size_t slot = static_cast<size_t>(summary->records);
            if (slot == table->count || DIGEST_SLOT_SIZE + path.size() + 1 > table->slot_size)
                return PASS_CHANGED;
            char* bytes = record_table_slot(table, slot);
            memset(bytes, 0, DIGEST_SLOT_SIZE);
            memcpy(bytes, digest_text.data(), digest_text.size());
            memcpy(bytes + DIGEST_SLOT_SIZE, path.data(), path.size() + 1);
        }
        summary_add(summary, path, digest_text);
    }
}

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
        keys[i] = SortKey{digest_prefix(record_table_slot(table, i)), static_cast<uint32_t>(i)};
    std::sort(keys.begin(), keys.end(), [table](const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return strcmp(record_table_slot(table, a.slot), record_table_slot(table, b.slot)) < 0;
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
    const char* bytes = record_table_slot(table, slot);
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
    PassOutcome outcome = read_pass(&reader.value, nullptr, &first);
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
    size_t slot_size = DIGEST_SLOT_SIZE + first.longest_path + 1;
    size_t count = static_cast<size_t>(first.records);
    if (count <= SIZE_MAX / slot_size)
        table.value.slots = static_cast<char*>(malloc(count * slot_size));
    ScopedWrite output;
    if (table.value.slots == nullptr || !record_writer_open(&writer.value, &output.value)) {
        fprintf(stderr, "failed to get needed memory\n");
        return false;
    }
    table.value.count = count;
    table.value.slot_size = slot_size;

    if (record_reader_rewind(&reader.value) != 0) {
        fprintf(stderr, "cannot open the database file\n");
        return false;
    }
    PassSummary second;
    outcome = read_pass(&reader.value, &table.value, &second);
    if (outcome == PASS_CORRUPT) {
        fprintf(stderr, "uh? The database seems corrupt (line %i), cannot optimize\n", first.records);
        return false;
    }
    if (outcome == PASS_FAILED) {
        report_read_failure(&reader.value);
        return false;
    }
    if (outcome == PASS_CHANGED || second.records != first.records || second.fingerprint != first.fingerprint) {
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
