#include "scan/scan_tree.h"

#include <cstdio>
#include <cstring>

static void report(const char* first, const char* second, int err)
{
    fprintf(stderr, "unable to compare %s with %s: %s, kept\n", name_shown(first).c_str(),
            name_shown(second).c_str(), error_reason(err).c_str());
}

static int read_block(OpenFile* file, ReadBuffer* buffer, size_t* got)
{
    if (!buffer->bytes)
        buffer->bytes = std::make_unique<unsigned char[]>(READ_BLOCK_SIZE);
    return platform_read(file, buffer->bytes.get(), READ_BLOCK_SIZE, got);
}

static bool same_state(const FileIdentity& one, const FileIdentity& two)
{
    return one.device == two.device && one.inode == two.inode && one.size == two.size &&
           one.modified == two.modified;
}

CompareOutcome files_compare(const DirectoryHandle* directory, const char* name, const char* first,
                             const FileIdentity& expected, const char* second, ReadBuffer* first_buffer,
                             ReadBuffer* second_buffer)
{
    ScopedFile one;
    ScopedFile two;
    int err = platform_open_read_at(directory, name, &one.value);
    // A link in its place (refused, not followed) or another file or version:
    // what was digested is gone from there.
    if (platform_error_link(err) || (err == 0 && !same_state(one.value.identity, expected)))
        return COMPARE_CHANGED;
    if (err == 0)
        err = platform_open_read(second, &two.value);
    if (err != 0) {
        report(first, second, err);
        return COMPARE_FAILED;
    }
    // Told from the open files: a path looked at earlier may have reached
    // another file than the one read now, its directories renamed between.
    if (one.value.identity.device == two.value.identity.device &&
        one.value.identity.inode == two.value.identity.inode)
        return COMPARE_SAME;
    return files_compare_open(&one.value, first, &two.value, second, first_buffer, second_buffer);
}

CompareOutcome files_compare_open(OpenFile* one, const char* first, OpenFile* two, const char* second,
                                  ReadBuffer* first_buffer, ReadBuffer* second_buffer)
{
    if (one->size != two->size)
        return COMPARE_DIFFERENT;
    // platform_read fills the whole block until the end of the file, so both
    // reads return the same count while the files are equal.
    for (;;) {
        size_t got_one = 0;
        size_t got_two = 0;
        int err = read_block(one, first_buffer, &got_one);
        if (err == 0)
            err = read_block(two, second_buffer, &got_two);
        if (err != 0) {
            report(first, second, err);
            return COMPARE_FAILED;
        }
        if (got_one != got_two || memcmp(first_buffer->bytes.get(), second_buffer->bytes.get(), got_one) != 0)
            return COMPARE_DIFFERENT;
        if (got_one == 0)
            return COMPARE_EQUAL;
    }
}
