// Feeds any bytes to the record reader as a database file, and checks every
// record it hands out against the shape a record can have and against the
// scan loop of the C library run on the same bytes.
#include "database/database_file.h"
#include "support/record_scan.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Outcome = ScanOutcome;

// One memory file for the whole run, read through its /proc name so that the
// reader opens it like any database file.
const char* memory_file_name()
{
    static std::string name;
    if (name.empty()) {
        int fd = memfd_create("fuzz.db", 0);
        if (fd < 0) {
            perror("memfd_create");
            abort();
        }
        name = "/proc/self/fd/" + std::to_string(fd);
    }
    return name.c_str();
}

void memory_file_fill(const char* name, const uint8_t* data, size_t size)
{
    FILE* file = fopen(name, "wb");
    if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size) || fclose(file) != 0) {
        perror("memory file");
        abort();
    }
}

void check(bool holds, const char* what)
{
    if (!holds) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

Outcome read_with_reader(RecordReader* reader)
{
    Outcome outcome;
    DatabaseRecord record;
    for (;;) {
        RecordStatus status = record_reader_next(reader, &record);
        if (status == RECORD_READ) {
            size_t path_length = strlen(record.path);
            size_t digest_length = strlen(record.digest_text);
            check(path_length >= 1 && path_length <= 1023, "path of 1 to 1023 characters");
            check(strchr(record.path, '*') == nullptr, "no '*' in a path");
            check(digest_length >= 1 && digest_length <= 32, "digest text of 1 to 32 characters");
            check(strchr(record.digest_text, '\n') == nullptr, "no line break in a digest text");
            check(record.path_length == path_length, "the path's length is that of its text");
            check(record.digest_length == digest_length, "the digest's length is that of its text");
            outcome.records.emplace_back(record.path, record.digest_text);
            continue;
        }
        check(status != RECORD_FAILED, "reading a memory file does not fail");
        outcome.corrupt = status == RECORD_CORRUPT;
        return outcome;
    }
}

// The scan loop run by the C library over the same bytes.
Outcome read_with_fscanf(const uint8_t* data, size_t size)
{
    if (size == 0) {  // fmemopen refuses a size of 0; fscanf on an empty file fails at once
        Outcome outcome;
        outcome.corrupt = true;
        return outcome;
    }
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (file == nullptr)
        abort();
    Outcome outcome = records_scan(file);
    fclose(file);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* name = memory_file_name();
    memory_file_fill(name, data, size);

    RecordReader reader;
    check(record_reader_open(&reader, name) == 0, "the memory file opens");
    Outcome first = read_with_reader(&reader);
    check(first.records.size() <= size / 3 + 1, "a record takes at least three bytes");
    check(!(first.records.empty() && !first.corrupt), "a file without records reads as corrupt");

    // A rewind reads the same records again.
    check(record_reader_rewind(&reader) == 0, "the rewind opens the file again");
    Outcome again = read_with_reader(&reader);
    record_reader_close(&reader);
    check(again.records == first.records && again.corrupt == first.corrupt, "a rewind reads the same");

    Outcome reference = read_with_fscanf(data, size);
    check(reference.records == first.records, "the same records as the C library's scan");
    check(reference.corrupt == first.corrupt, "the same end as the C library's scan");
    return 0;
}
