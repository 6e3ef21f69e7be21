#include "database/record_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

namespace {

void summary_add(PassSummary* summary, std::string_view path, std::string_view digest_text)
{
    ++summary->records;
    summary->longest_path = std::max(summary->longest_path, path.size());
    std::hash<std::string_view> hash;
    uint64_t mixed = hash(path) * 31 + hash(digest_text);
    summary->fingerprint = (summary->fingerprint ^ mixed) * 0x9e3779b97f4a7c15u;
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
        std::string_view path(record.path);
        std::string_view digest_text(record.digest_text);
        if (table != nullptr) {
            size_t slot = static_cast<size_t>(summary->records);
            if (slot == table->count || DIGEST_SLOT_SIZE + path.size() + 1 > table->slot_size)
                return PASS_CHANGED;
            char* bytes = table_slot(table, slot);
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
    size_t slot_size = DIGEST_SLOT_SIZE + first.longest_path + 1;
    size_t count = static_cast<size_t>(first.records);
    if (count > SIZE_MAX / slot_size)
        return false;
    table->slots = static_cast<char*>(malloc(count * slot_size));
    if (table->slots == nullptr)
        return false;
    // The write visits the slots out of order.
    platform_memory_advise_large(table->slots, count * slot_size);
    table->count = count;
    table->slot_size = slot_size;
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
    free(table->slots);
    *table = RecordTable{};
}
