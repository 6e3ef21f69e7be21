#include "database/database_file.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t READ_BUFFER_SIZE = 1u << 20;
constexpr size_t PATH_FIELD_MAX = 1023;
constexpr size_t DIGEST_FIELD_MAX = 32;
// The longest stretch a record's fields can span: a path, "*" and a digest,
// plus the byte after a full-length path that tells whether "*" follows.
constexpr size_t RECORD_SPAN_MAX = PATH_FIELD_MAX + 1 + DIGEST_FIELD_MAX + 1;

// White space as the C locale's isspace sees it.
bool is_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Tops the buffer up so that at least need bytes are held, unless the file
// ends first. Moves the unscanned bytes to the front. 0 or the error code.
int reader_fill(RecordReader* reader, size_t need)
{
    if (reader->end - reader->start >= need || reader->file_ended)
        return 0;
    size_t held = reader->end - reader->start;
    memmove(reader->buffer, reader->buffer + reader->start, held);
    reader->start = 0;
    reader->end = held;
    size_t got = 0;
    int err = platform_read(&reader->file, reader->buffer + held, reader->capacity - held, &got);
    if (err != 0)
        return err;
    reader->end += got;
    // platform_read fills the buffer unless the file ends.
    if (reader->end < reader->capacity)
        reader->file_ended = true;
    return 0;
}

}  // namespace

int record_reader_open(RecordReader* reader, const char* path)
{
    record_reader_close(reader);
    reader->name = path;
    reader->buffer = static_cast<unsigned char*>(malloc(READ_BUFFER_SIZE));
    if (reader->buffer == nullptr)
        return platform_error_no_memory();
    reader->capacity = READ_BUFFER_SIZE;
    int err = platform_open_read(path, &reader->file);
    if (err != 0)
        record_reader_close(reader);
    return err;
}

RecordStatus record_reader_next(RecordReader* reader, DatabaseRecord* record)
{
    // The white space after a record is skipped only now, so that the path
    // handed out last time stayed in place; the end of the file reached here
    // ends the loop like the scan's end-of-file test.
    if (reader->record_read) {
        for (;;) {
            while (reader->start < reader->end && is_space(reader->buffer[reader->start]))
                ++reader->start;
            if (reader->start < reader->end)
                break;
            if (reader->file_ended)
                return RECORD_END;
            reader->error = reader_fill(reader, 1);
            if (reader->error != 0)
                return RECORD_FAILED;
        }
        reader->record_read = false;
    }
    reader->error = reader_fill(reader, RECORD_SPAN_MAX);
    if (reader->error != 0)
        return RECORD_FAILED;

    // The path: 1 to 1023 characters other than "*", then a "*". Not finding
    // the "*" within 1024 bytes means a path too long, or the end of the file.
    unsigned char* first = reader->buffer + reader->start;
    size_t held = reader->end - reader->start;
    size_t limit = held < PATH_FIELD_MAX + 1 ? held : PATH_FIELD_MAX + 1;
    auto* star = static_cast<unsigned char*>(memchr(first, '*', limit));
    if (star == nullptr || star == first)
        return RECORD_CORRUPT;

    // The digest: 1 to 32 characters up to a line break.
    unsigned char* digest = star + 1;
    size_t after_star = held - static_cast<size_t>(digest - first);
    size_t digest_limit = after_star < DIGEST_FIELD_MAX ? after_star : DIGEST_FIELD_MAX;
    auto* line_end = static_cast<unsigned char*>(memchr(digest, '\n', digest_limit));
    size_t digest_length = line_end != nullptr ? static_cast<size_t>(line_end - digest) : digest_limit;
    if (digest_length == 0)
        return RECORD_CORRUPT;
    // A nul byte ends the texts handed out; one at the start of a field would
    // hand out an empty path or digest, which no record may have.
    if (*first == '\0' || *digest == '\0')
        return RECORD_CORRUPT;

    memcpy(record->digest_text, digest, digest_length);
    record->digest_text[digest_length] = '\0';
    *star = '\0';  // the "*" is consumed; its byte terminates the path
    record->path = reinterpret_cast<const char*>(first);
    // A nul byte inside a field ends its text there, as it ends the scan's.
    record->path_length = strnlen(record->path, static_cast<size_t>(star - first));
    record->digest_length = strnlen(record->digest_text, digest_length);
    reader->start += static_cast<size_t>(digest - first) + digest_length;
    reader->record_read = true;
    return RECORD_READ;
}

int record_reader_rewind(RecordReader* reader)
{
    std::string name = reader->name;
    return record_reader_open(reader, name.c_str());
}

void record_reader_close(RecordReader* reader)
{
    platform_close(&reader->file);
    free(reader->buffer);
    *reader = RecordReader{};
}
