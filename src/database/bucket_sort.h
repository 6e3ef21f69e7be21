// Sorting keys that each carry a 64-bit prefix ordering like the keys
// themselves: a counting pass deals them into buckets by the prefix's top
// bits, and each bucket is then sorted alone. Where the prefixes spread
// evenly (digests) a bucket holds a few keys, sorted in a moment, and the deal
// moves each key once where a sort of the whole moves it many times; keys
// alike in their top bits only make their bucket slower to sort. Internal to
// src/database.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

constexpr unsigned BUCKET_BITS_LEAST = 8;
// Beyond this the counts no longer sit in the cache.
constexpr unsigned BUCKET_BITS_MOST = 16;

// Bits enough for about one bucket a key.
inline unsigned bucket_bits(size_t count)
{
    unsigned bits = BUCKET_BITS_LEAST;
    while (bits < BUCKET_BITS_MOST && (size_t(1) << bits) < count)
        ++bits;
    return bits;
}

// Fills keys[0] to keys[count - 1] with make(0) to make(count - 1), in the
// order of less; prefix(key) orders keys whose prefixes differ as less does.
// ends has room for 1 << bits counts; count is below 2^32.
template <typename Key, typename Make, typename Prefix, typename Less>
void bucket_sort(size_t count, unsigned bits, uint32_t* ends, Key* keys, Make make, Prefix prefix, Less less)
{
    const size_t buckets = size_t(1) << bits;
    const unsigned shift = 64 - bits;
    std::fill(ends, ends + buckets, 0u);
    for (size_t i = 0; i < count; ++i)
        ends[prefix(make(i)) >> shift] += 1;
    uint32_t sum = 0;
    for (size_t b = 0; b < buckets; ++b) {
        const uint32_t size = ends[b];
        ends[b] = sum;
        sum += size;
    }
    // Each bucket's start moves on as it is dealt into, to where it ends.
    for (size_t i = 0; i < count; ++i) {
        const Key key = make(i);
        keys[ends[prefix(key) >> shift]++] = key;
    }
    uint32_t begin = 0;
    for (size_t b = 0; b < buckets; ++b) {
        if (ends[b] - begin > 1)
            std::sort(keys + begin, keys + ends[b], less);
        begin = ends[b];
    }
}
