/*
 * Hashes an open file from its current position, block by block, and compares the result with an
 * expected digest; a read error is printed and reported as a failure.
 */
#include "scan/md5.h"
#include "scan/scan_tree.h"

#include <cstdio>
#include <cstring>

RecheckOutcome digest_recheck(OpenFile* file, const char* path, const Digest& expected, ReadBuffer* buffer)
{
    if (!buffer->bytes)
        buffer->bytes = std::make_unique<unsigned char[]>(READ_BLOCK_SIZE);
    Md5Context md5;
    md5_init(&md5);
    for (;;) {
        size_t got = 0;
        int err = platform_read(file, buffer->bytes.get(), READ_BLOCK_SIZE, &got);
        if (err != 0) {
            fprintf(stderr, "unable to read file %s: %s, kept\n", name_shown(path).c_str(), error_reason(err).c_str());
            return RECHECK_FAILED;
        }
        md5_update(&md5, buffer->bytes.get(), static_cast<uint32_t>(got));
        // A short read marks the end of the file. A file of exactly one block takes a second read
        // that returns 0 bytes.
        if (got < READ_BLOCK_SIZE)
            break;
    }
    Digest now;
    md5_final(now.bytes, &md5);
    return memcmp(now.bytes, expected.bytes, sizeof now.bytes) == 0 ? RECHECK_SAME : RECHECK_CHANGED;
}
