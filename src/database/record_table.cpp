#include "database/record_table.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Folds text into the hash eight bytes at a time: the fingerprint only has to
// tell two readings of one file apart, and it is taken of every byte twice.
uint64_t fingerprint_add(uint64_t hash, std::string_view text)
{
    const char* next = text.data();
    size_t left = text.size();
    for (; left >= 8; next += 8, left -= 8) {
        uint64_t word = 0;
        memcpy(&word, next, 8);
        hash = (hash ^ word) * 0x9e3779b97f4a7c15u;
        hash ^= hash >> 29;
    }
    uint64_t word = 0;
    memcpy(&word, next, left);
    // The length goes in too, so that moving bytes across the field's end shows.
    hash = (hash ^ word ^ uint64_t{text.size()} << 48) * 0xff51afd7ed558ccdu;
    return hash ^ (hash >> 32);
}

void summary_add(PassSummary* summary, std::string_view path, std::string_view digest_text)
{
    ++summary->records;
    summary->bytes += DIGEST_SLOT_SIZE + path.size() + 1;
    summary->fingerprint = fingerprint_add(fingerprint_add(summary->fingerprint, path), digest_text);
}

// Reads every record into the summary, and into the table when one is given.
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
        std::string_view path(record.path, record.path_length);
        std::string_view digest_text(record.digest_text, record.digest_length);
        if (table != nullptr) {
            size_t slot = static_cast<size_t>(summary->records);
            size_t start = summary->bytes;
            if (slot == table->count || DIGEST_SLOT_SIZE + path.size() + 1 > table->size - start)
                return PASS_CHANGED;
            table->offsets[slot] = start;
            char* bytes = table->bytes + start;
            memset(bytes, 0, DIGEST_SLOT_SIZE);
            memcpy(bytes, digest_text.data(), digest_text.size());
            memcpy(bytes + DIGEST_SLOT_SIZE, path.data(), path.size() + 1);
        }
        summary_add(summary, path, digest_text);
    }
}

}  // namespace

PassOutcome table_measure(RecordReader* reader, PassSummary* summary)
{
    *summary = PassSummary{};
    return read_pass(reader, nullptr, summary);
}

bool table_allocate(RecordTable* table, const PassSummary& first)
{
    table_release(table);
    size_t count = static_cast<size_t>(first.records);
    if (count > SIZE_MAX / sizeof(size_t))
        return false;
    table->bytes = static_cast<char*>(malloc(first.bytes > 0 ? first.bytes : 1));
    table->offsets = static_cast<size_t*>(malloc(count > 0 ? count * sizeof(size_t) : 1));
    if (table->bytes == nullptr || table->offsets == nullptr) {
        table_release(table);
        return false;
    }
    // The write visits the records out of order.
    platform_memory_advise_large(table->bytes, first.bytes);
    table->count = count;
    table->size = first.bytes;
    return true;
}

PassOutcome table_fill(RecordReader* reader, RecordTable* table, const PassSummary& first)
{
    PassSummary second;
    PassOutcome outcome = read_pass(reader, table, &second);
    if (outcome == PASS_DONE && (second.records != first.records || second.fingerprint != first.fingerprint))
        return PASS_CHANGED;
    return outcome;
}

void table_release(RecordTable* table)
{
    free(table->bytes);
    free(table->offsets);
    *table = RecordTable{};
}
