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

void digest_file(const DirectoryHandle* directory, const char* name, const char* path,
                 const std::vector<FileIdentity>& own_files, ReadBuffer* buffer, FileDigest* result)
{
    result->message.clear();
    result->outcome = DIGEST_FAILED;
    ScopedFile file;
    int err = platform_open_read_at(directory, name, &file.value);
    if (err != 0) {
        result->message = error_text("unable to create file", path, err);
        return;
    }
    result->identity = file.value.identity;
    if (identity_in(result->identity, own_files)) {
        result->outcome = DIGEST_OWN_FILE;
        return;
    }
    // Listed as a regular file, replaced since: its size of 0 does not make it
    // an empty file that -0 may delete, and reading a device may never end.
    if (!file.value.regular) {
        result->outcome = DIGEST_SKIPPED;
        return;
    }
    if (file.value.size == 0) {
        result->outcome = DIGEST_EMPTY;
        return;
    }
    if (!buffer->bytes)
        buffer->bytes = std::make_unique<unsigned char[]>(READ_BLOCK_SIZE);
    Md5Context md5;
    md5_init(&md5);
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        err = platform_read(&file.value, buffer->bytes.get(), READ_BLOCK_SIZE, &got);
        if (err != 0) {
            result->message = error_text("unable to read file", path, err);
            return;
        }
        md5_update(&md5, buffer->bytes.get(), static_cast<uint32_t>(got));
        total += got;
        // A block not filled is the end of the file.
        if (got < READ_BLOCK_SIZE)
            break;
    }
    // A file truncated or extended by another process while it was read has no
    // one digest: the bytes hashed may belong to neither version.
    if (total != file.value.size) {
        result->message = "file " + name_shown(path) + " changed while it was read, skipped\n";
        return;
    }
    md5_final(result->digest.bytes, &md5);
    result->outcome = DIGEST_DONE;
}
