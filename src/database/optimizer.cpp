#include "database/bucket_sort.h"
#include "database/record_table.h"
#include "database/record_writer.h"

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
    size_t offset = 0;  // where the record starts in the table's bytes
};

// Fills order with the records' offsets in the table's bytes, in the order of
// their digest texts, compared as terminated texts; keys is the room for
// sorting, one per record, and ends for the counts of the buckets of their
// first bytes. Sorting small keys rather than whole records moves far less
// memory, and offsets let the write reach a record without looking its
// offset up.
void sort_records(const RecordTable* table, SortKey* keys, uint32_t* ends, size_t* order)
{
    const char* bytes = table->bytes;
    bucket_sort(
        table->count, bucket_bits(table->count), ends, keys,
        [table](size_t i) { return SortKey{digest_prefix(table_slot(table, i)), table->offsets[i]}; },
        [](const SortKey& key) { return key.prefix; },
        [bytes](const SortKey& a, const SortKey& b) {
            if (a.prefix != b.prefix)
                return a.prefix < b.prefix;
            return strcmp(bytes + a.offset, bytes + b.offset) < 0;
        });
    for (size_t i = 0; i < table->count; ++i)
        order[i] = keys[i].offset;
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

bool write_record(RecordWriter* writer, const RecordTable* table, size_t offset)
{
    const char* bytes = table->bytes + offset;
    return record_writer_put(writer, bytes + DIGEST_SLOT_SIZE, bytes);
}

// Writes each range's middle record before the ranges on either side of it,
// oldest range first, so that loading the file in order builds a tree of
// minimal height. A range of one or two records is written whole.
bool write_balanced(RecordWriter* writer, const RecordTable* table, const size_t* order, RangeQueue* queue)
{
    queue_push(queue, 0, table->count);
    while (queue->size > 0) {
        // The slots come in no order the memory system can guess: ask early
        // for the middle slot of a range queued a few places behind this one.
        if (queue->size > PREFETCH_DISTANCE) {
            const Range& ahead = queue->entries[(queue->head + PREFETCH_DISTANCE) % queue->capacity];
            const char* record = table->bytes + order[ahead.first + ahead.count / 2];
            __builtin_prefetch(record);
            __builtin_prefetch(record + DIGEST_SLOT_SIZE + 31);
        }
        Range range = queue_pop(queue);
        if (range.count > 2) {
            uint32_t middle = range.count / 2;
            if (!write_record(writer, table, order[range.first + middle]))
                return false;
            queue_push(queue, range.first, middle);
            queue_push(queue, range.first + middle + 1, range.count - middle - 1);
            continue;
        }
        for (uint32_t i = 0; i < range.count; ++i) {
            if (!write_record(writer, table, order[range.first + i]))
                return false;
        }
    }
    return record_writer_flush(writer);
}

// The memory of a run beside its table: sort keys, the sorted order and the
// queue of ranges to write, taken before the second pass so that none runs
// out halfway, and faulted in by another thread while the pass reads.
struct SortRoom {
    SortKey* keys = nullptr;
    uint32_t* ends = nullptr;  // the sort's bucket counts
    size_t* order = nullptr;
    RangeQueue queue;
    MemoryPrefault* prefault = nullptr;
};

bool room_allocate(SortRoom* room, const RecordTable* table)
{
    size_t count = table->count > 0 ? table->count : 1;
    if (count > SIZE_MAX / sizeof(SortKey))
        return false;
    room->keys = static_cast<SortKey*>(malloc(count * sizeof(SortKey)));
    room->ends = static_cast<uint32_t*>(malloc((size_t(1) << bucket_bits(count)) * sizeof(uint32_t)));
    room->order = static_cast<size_t*>(malloc(count * sizeof(size_t)));
    room->queue.capacity = count;
    room->queue.entries = static_cast<Range*>(malloc(count * sizeof(Range)));
    if (room->keys == nullptr || room->ends == nullptr || room->order == nullptr || room->queue.entries == nullptr)
        return false;
    // The second pass fills the table from its start as fast as the thread
    // could fault it in: the thread starts at the table's middle, and leaves
    // the first half, which the pass faults in itself, for last.
    size_t half = table->size / 2;
    const MemoryRange ranges[] = {
        {table->bytes + half, table->size - half},
        {table->offsets, table->count * sizeof(size_t)},
        {room->keys, count * sizeof(SortKey)},
        {room->order, count * sizeof(size_t)},
        {room->queue.entries, count * sizeof(Range)},
        {table->bytes, half},
    };
    room->prefault = platform_memory_prefault_begin(ranges, sizeof ranges / sizeof ranges[0]);
    return true;
}

// Also waits for the thread faulting the table in: it comes before the table's release.
void room_release(SortRoom* room)
{
    platform_memory_prefault_end(room->prefault);
    free(room->keys);
    free(room->ends);
    free(room->order);
    free(room->queue.entries);
    *room = SortRoom{};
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
        fprintf(stderr, "cannot read the database file %s: %s\n", name_shown(reader->name).c_str(),
                error_reason(reader->error).c_str());
        return false;
    }
    return false;
}

// The backup's commit, made on a thread of its own while the run reads.
struct BackupCommit {
    ScopedWrite copy;
    PlatformThread* thread = nullptr;
    int err = 0;
};

void backup_commit_run(void* argument)
{
    auto* backup = static_cast<BackupCommit*>(argument);
    backup->err = platform_commit_write(&backup->copy.value);
}

void backup_commit_start(BackupCommit* backup)
{
    backup->thread = platform_thread_start(backup_commit_run, backup, 0);
    // No thread: the commit is made here and now.
    if (backup->thread == nullptr)
        backup_commit_run(backup);
}

// 0 or the errno of the commit.
int backup_commit_wait(BackupCommit* backup)
{
    platform_thread_join(backup->thread);
    backup->thread = nullptr;
    return backup->err;
}

}  // namespace

bool optimize_database(const char* name)
{
    std::string file_name = database_file_name(name);
    // The backup's sync waits for the disk: the first pass reads meanwhile,
    // and says what it found once the backup is in place, so that the run
    // tells the same as when one came after the other.
    BackupCommit backup;
    int err = database_backup_begin(name, &backup.copy.value);
    if (err == 0)
        backup_commit_start(&backup);
    ScopedReader reader;
    int open_err = err == 0 ? record_reader_open(&reader.value, file_name.c_str()) : 0;
    PassSummary first;
    PassOutcome outcome = err == 0 && open_err == 0 ? table_measure(&reader.value, &first) : PASS_DONE;
    if (err == 0)
        err = backup_commit_wait(&backup);
    if (err != 0) {
        database_backup_failed(name, err);
        return false;
    }

    printf("Checking database...\n");
    if (open_err != 0) {
        database_open_failed(file_name.c_str(), open_err);
        return false;
    }
    if (!pass_succeeded(outcome, first.records, &reader.value))
        return false;
    printf("%i lines in database, seems ok\n", first.records);
    printf("Building tables...\n");

    // The room, made after the table, is released before it: its thread
    // faults the table's pages in.
    ScopedTable table;
    Scoped<SortRoom, room_release> room;
    ScopedWriter writer;
    ScopedWrite output;
    if (!table_allocate(&table.value, first) || !room_allocate(&room.value, &table.value) ||
        !record_writer_open(&writer.value, &output.value)) {
        fprintf(stderr, "failed to get needed memory\n");
        return false;
    }

    err = record_reader_rewind(&reader.value);
    if (err != 0) {
        database_open_failed(file_name.c_str(), err);
        return false;
    }
    outcome = table_fill(&reader.value, &table.value, first);
    if (!pass_succeeded(outcome, first.records, &reader.value))
        return false;
    record_reader_close(&reader.value);

    printf("Optimizing and saving database...\n");
    sort_records(&table.value, room.value.keys, room.value.ends, room.value.order);
    if (!database_begin_write(file_name.c_str(), &output.value))
        return false;
    if (!write_balanced(&writer.value, &table.value, room.value.order, &room.value.queue) ||
        !database_commit_write(&output.value))
        return false;
    printf("work done\n");
    return true;
}
