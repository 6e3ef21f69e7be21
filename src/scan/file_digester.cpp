#include "scan/md5.h"
#include "scan/scan_tree.h"

#include <cstdio>

// "<failure> <path>: error 0x.. (<reason>)", made on a digesting thread and
// printed when the file's turn comes.
static std::string error_text(const char* failure, const char* path, int err)
{
    return std::string(failure) + " " + name_shown(path) + ": " + error_reason(err) + "\n";
}

static bool identity_in(const FileIdentity& identity, const std::vector<FileIdentity>& files)
{
    for (const FileIdentity& file : files)
        if (file.device == identity.device && file.inode == identity.inode)
            return true;
    return false;
}

bool digest_open(const DirectoryHandle* directory, const char* name, const char* path,
                 const std::vector<FileIdentity>& own_files, OpenFile* file, FileDigest* result)
{
    return digest_opened(platform_open_read_at(directory, name, file), path, own_files, file, result);
}

// The outcome of a file opened, told by its status: false, with the outcome
// in result, when it is not to be read.
static bool status_judge(const OpenFile& file, const std::vector<FileIdentity>& own_files, FileDigest* result)
{
    result->identity = file.identity;
    if (identity_in(result->identity, own_files)) {
        result->outcome = DIGEST_OWN_FILE;
    } else if (!file.regular) {
        // Listed as a regular file, replaced since: its size of 0 does not make
        // it an empty file that -0 may delete, and reading a device may never end.
        result->outcome = DIGEST_SKIPPED;
    } else if (file.size == 0) {
        result->outcome = DIGEST_EMPTY;
    } else {
        return true;
    }
    return false;
}

bool digest_opened(int err, const char* path, const std::vector<FileIdentity>& own_files, OpenFile* file,
                   FileDigest* result)
{
    result->message.clear();
    result->outcome = DIGEST_FAILED;
    result->identity = FileIdentity{};
    if (err != 0) {
        result->message = error_text("unable to create file", path, err);
        return false;
    }
    if (status_judge(*file, own_files, result))
        return true;
    platform_close(file);
    return false;
}

bool digest_status_judge(int err, const char* path, const std::vector<FileIdentity>& own_files,
                         const OpenFile& file, FileDigest* result)
{
    result->message.clear();
    result->outcome = DIGEST_FAILED;
    if (err != 0) {
        result->message = error_text("unable to read file", path, err);
        return false;
    }
    return status_judge(file, own_files, result);
}

bool digest_first_chunk_read(int err, size_t got, const char* path, const std::vector<FileIdentity>& own_files,
                             OpenFile* file, DigestChunk* chunk, FileDigest* result)
{
    if (err == 0 && got < chunk->capacity) {
        chunk->last = true;
        chunk->capacity = got + 1;
        file->size = chunk->offset + got;
        if (file->size == 0) {
            chunk->length = 0;
            result->message.clear();
            result->outcome = DIGEST_EMPTY;
            return false;
        }
        return digest_chunk_read(0, got, path, chunk, result);
    }
    if (err == 0) {
        err = platform_open_file_status(file);
        // A regular file shorter now than what was read: the chunk becomes a
        // last one the read does not fit, which reports the change.
        if (err == 0 && file->regular && file->size < chunk->offset + got) {
            chunk->last = true;
            chunk->capacity = static_cast<size_t>(file->size - chunk->offset) + 1;
        } else if (!digest_status_judge(err, path, own_files, *file, result)) {
            return false;
        }
    }
    return digest_chunk_read(err, got, path, chunk, result);
}

bool digest_read_chunk(OpenFile* file, const char* path, DigestChunk* chunk, FileDigest* result)
{
    size_t got = 0;
    int err = platform_read_at(file, chunk->offset, chunk->bytes, chunk->capacity, &got);
    return digest_chunk_read(err, got, path, chunk, result);
}

bool digest_chunk_read(int err, size_t got, const char* path, DigestChunk* chunk, FileDigest* result)
{
    chunk->length = got;
    if (err != 0) {
        result->outcome = DIGEST_FAILED;
        result->message = error_text("unable to read file", path, err);
        return false;
    }
    // A file truncated or extended by another process while it was read has
    // no one digest: the bytes hashed may belong to neither version.
    if (chunk->length != (chunk->last ? chunk->capacity - 1 : chunk->capacity)) {
        result->outcome = DIGEST_FAILED;
        result->message = "file " + name_shown(path) + " changed while it was read, skipped\n";
        return false;
    }
    return true;
}

void digest_file(const DirectoryHandle* directory, const char* name, const char* path,
                 const std::vector<FileIdentity>& own_files, ReadBuffer* buffer, FileDigest* result)
{
    ScopedFile file;
    if (!digest_open(directory, name, path, own_files, &file.value, result))
        return;
    if (!buffer->bytes)
        buffer->bytes = std::make_unique<unsigned char[]>(READ_BLOCK_SIZE);
    Md5Context md5;
    md5_init(&md5);
    DigestChunk chunk;
    chunk.bytes = buffer->bytes.get();
    const uint64_t size = file.value.size;
    for (;;) {
        const uint64_t left = size - chunk.offset;
        chunk.last = left < READ_BLOCK_SIZE;
        chunk.capacity = chunk.last ? static_cast<size_t>(left) + 1 : READ_BLOCK_SIZE;
        if (!digest_read_chunk(&file.value, path, &chunk, result))
            return;
        md5_update(&md5, chunk.bytes, static_cast<uint32_t>(chunk.length));
        if (chunk.last)
            break;
        chunk.offset += chunk.length;
    }
    md5_final(result->digest.bytes, &md5);
    result->outcome = DIGEST_DONE;
}
