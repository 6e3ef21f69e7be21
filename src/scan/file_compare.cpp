#include "scan/scan_tree.h"

#include <cstdio>
#include <cstring>

static void report(const char* first, const char* second, int err)
{
    fprintf(stderr, "unable to compare %s with %s: error 0x%x, kept\n", first, second,
            static_cast<unsigned>(err));
}

static int read_block(OpenFile* file, ReadBuffer* buffer, size_t* got)
{
    if (!buffer->bytes)
        buffer->bytes = std::make_unique<unsigned char[]>(READ_BLOCK_SIZE);
    return platform_read(file, buffer->bytes.get(), READ_BLOCK_SIZE, got);
}

CompareOutcome files_compare(const char* first, const char* second, ReadBuffer* first_buffer,
                             ReadBuffer* second_buffer)
{
    ScopedFile one;
    ScopedFile two;
    int err = platform_open_read(first, &one.value);
    if (err == 0)
        err = platform_open_read(second, &two.value);
    if (err != 0) {
        report(first, second, err);
        return COMPARE_FAILED;
    }
    if (one.value.size != two.value.size)
        return COMPARE_DIFFERENT;
    // platform_read fills the whole block until the end of the file, so both
    // reads return the same count while the files are equal.
    for (;;) {
        size_t got_one = 0;
        size_t got_two = 0;
        err = read_block(&one.value, first_buffer, &got_one);
        if (err == 0)
            err = read_block(&two.value, second_buffer, &got_two);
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
