#include "database/record_table.h"
#include "database/record_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>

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

// The slot numbers in the order of their digest texts, compared as terminated
// texts; null when memory does not suffice. Sorting small keys rather than
// whole slots moves far less memory. The caller frees the answer.
uint32_t* sorted_slots(const RecordTable* table)
{
    auto* keys = static_cast<SortKey*>(malloc(table->count * sizeof(SortKey)));
    if (keys == nullptr)
        return nullptr;
    for (size_t i = 0; i < table->count; ++i)
        keys[i] = SortKey{digest_prefix(table_slot(table, i)), static_cast<uint32_t>(i)};
    std::sort(keys, keys + table->count, [table](const SortKey& a, const SortKey& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return strcmp(table_slot(table, a.slot), table_slot(table, b.slot)) < 0;
    });
    auto* order = static_cast<uint32_t*>(malloc(table->count * sizeof(uint32_t)));
    for (size_t i = 0; order != nullptr && i < table->count; ++i)
        order[i] = keys[i].slot;
    free(keys);
    return order;
}

// How many queued ranges ahead the writer fetches slots.
constexpr size_t PREFETCH_DISTANCE = 8;

// A run of the sorted order still to be written: positions first to first + count - 1.
struct Range {
    uint32_t first = 0;
    uint32_t count = 0;
};

// The ranges still to be written, oldest first, in a ring taken whole before
// writing starts. The ranges queued at any time are disjoint and none is empty,
// so a ring with one entry per record never overflows.
struct RangeQueue {
    Range* entries = nullptr;
    size_t capacity = 0;
    size_t head = 0;
    size_t size = 0;
};

void queue_push(RangeQueue* queue, size_t first, size_t count)
{
    queue->entries[(queue->head + queue->size) % queue->capacity] =
        Range{static_cast<uint32_t>(first), static_cast<uint32_t>(count)};
    ++queue->size;
}

Range queue_pop(RangeQueue* queue)
{
    Range range = queue->entries[queue->head];
    queue->head = (queue->head + 1) % queue->capacity;
    --queue->size;
    return range;
}

bool write_slot(RecordWriter* writer, const RecordTable* table, uint32_t slot)
{
    const char* bytes = table_slot(table, slot);
    return record_writer_put(writer, bytes + DIGEST_SLOT_SIZE, bytes);
}

// Writes each range's middle record before the ranges on either side of it,
// oldest range first, so that loading the file in order builds a tree of
// minimal height. A range of one or two records is written whole.
bool write_balanced(RecordWriter* writer, const RecordTable* table, const uint32_t* order, RangeQueue* queue)
{
    queue_push(queue, 0, table->count);
    while (queue->size > 0) {
        // The slots come in no order the memory system can guess: ask early
        // for the middle slot of a range queued a few places behind this one.
        if (queue->size > PREFETCH_DISTANCE) {
            const Range& ahead = queue->entries[(queue->head + PREFETCH_DISTANCE) % queue->capacity];
            const char* slot = table_slot(table, order[ahead.first + ahead.count / 2]);
            __builtin_prefetch(slot);
            __builtin_prefetch(slot + DIGEST_SLOT_SIZE + 31);
        }
        Range range = queue_pop(queue);
        if (range.count > 2) {
            uint32_t middle = range.count / 2;
            if (!write_slot(writer, table, order[range.first + middle]))
                return false;
            queue_push(queue, range.first, middle);
            queue_push(queue, range.first + middle + 1, range.count - middle - 1);
            continue;
        }
        for (uint32_t i = 0; i < range.count; ++i) {
            if (!write_slot(writer, table, order[range.first + i]))
                return false;
        }
    }
    return record_writer_flush(writer);
}

void free_order(uint32_t** order)
{
    free(*order);
}

void free_queue(RangeQueue* queue)
{
    free(queue->entries);
}

// Says why a pass over the file did not read the records the first pass
// counted; records is that count. True when the pass read them all.
bool pass_succeeded(PassOutcome outcome, int records, const RecordReader* reader)
{
    switch (outcome) {
    case PASS_DONE:
        return true;
    case PASS_CORRUPT:
        fprintf(stderr, "uh? The database seems corrupt (line %i), cannot optimize\n", records);
        return false;
    case PASS_CHANGED:
        fprintf(stderr, "the database file changed while it was read, cannot optimize\n");
        return false;
    case PASS_FAILED:
        fprintf(stderr, "cannot read the database file %s: error 0x%x\n", reader->name.c_str(), reader->error);
        return false;
    }
    return false;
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
    if (!pass_succeeded(outcome, first.records, &reader.value))
        return false;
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
    if (!pass_succeeded(outcome, first.records, &reader.value))
        return false;
    record_reader_close(&reader.value);

    printf("Optimizing and saving database...\n");
    // Everything the write needs is taken before the new version is started.
    Scoped<uint32_t*, free_order> order;
    order.value = sorted_slots(&table.value);
    Scoped<RangeQueue, free_queue> queue;
    queue.value.capacity = table.value.count > 0 ? table.value.count : 1;
    queue.value.entries = static_cast<Range*>(malloc(queue.value.capacity * sizeof(Range)));
    if (order.value == nullptr || queue.value.entries == nullptr) {
        fprintf(stderr, "failed to get needed memory\n");
        return false;
    }
    if (!database_begin_write(file_name.c_str(), &output.value))
        return false;
    if (!write_balanced(&writer.value, &table.value, order.value, &queue.value) ||
        !database_commit_write(&output.value))
        return false;
    printf("work done\n");
    return true;
}
