/*
 * Formats records as "path*digest\n" in a buffer and hands each full buffer to platform_write on
 * the pending output. A path that would not read back (empty, over 1023 bytes, starting with white
 * space, or holding a "*") or an empty digest is reported and skipped, and the put still returns
 * true. After a failed write, every later put and flush returns false. Close frees the buffer
 * without writing it, so callers flush first.
 */
#include "database/record_writer.h"

#include <cstdio>
#include <cstring>

namespace {

// A huge page's worth: its memory faults in at once.
constexpr size_t WRITE_BUFFER_SIZE = 2u << 20;
constexpr size_t PATH_STORABLE_MAX = 1023;

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The path's length when it would read back as it is written, else 0.
size_t storable_length(const char* path)
{
    size_t length = strnlen(path, PATH_STORABLE_MAX + 1);
    // The reader skips white space before a record and ends the path at the first "*", so either
    // would change the path when it is read back.
    bool storable = length > 0 && length <= PATH_STORABLE_MAX && !is_space(path[0]) &&
                    memchr(path, '*', length) == nullptr;
    return storable ? length : 0;
}

}  // namespace

bool database_path_storable(const char* path)
{
    return storable_length(path) != 0;
}

bool record_writer_open(RecordWriter* writer, PendingWrite* output)
{
    writer->output = output;
    writer->buffer = static_cast<char*>(work_block_take(WRITE_BUFFER_SIZE));
    writer->capacity = WRITE_BUFFER_SIZE;
    writer->used = 0;
    writer->failed = false;
    return writer->buffer != nullptr;
}

bool record_writer_put(RecordWriter* writer, const char* path, const char* digest_text)
{
    if (writer->failed)
        return false;
    // An empty digest text would read back as a corrupt record.
    const size_t path_length = storable_length(path);
    if (path_length == 0 || digest_text[0] == '\0') {
        fprintf(stderr, "%s cannot be stored in the database, left out\n", name_shown(path).c_str());
        return true;
    }
    size_t digest_length = strlen(digest_text);
    // For example, a 10-byte path and a 32-byte digest take 10 + 1 + 32 + 1 = 44 bytes.
    size_t length = path_length + 1 + digest_length + 1;
    if (writer->capacity - writer->used < length && !record_writer_flush(writer))
        return false;
    char* next = writer->buffer + writer->used;
    memcpy(next, path, path_length);
    next[path_length] = '*';
    memcpy(next + path_length + 1, digest_text, digest_length);
    next[length - 1] = '\n';
    writer->used += length;
    return true;
}

bool record_writer_flush(RecordWriter* writer)
{
    if (writer->failed)
        return false;
    int err = platform_write(writer->output, writer->buffer, writer->used);
    // The buffer is emptied even when the write fails; the failed flag then stops any further
    // writes.
    writer->used = 0;
    if (err != 0) {
        fprintf(stderr, "cannot write the database file %s: %s\n", name_shown(writer->output->target).c_str(),
                error_reason(err).c_str());
        writer->failed = true;
        return false;
    }
    return true;
}

void record_writer_close(RecordWriter* writer)
{
    platform_memory_free(writer->buffer);
    *writer = RecordWriter{};
}
