#include "scan/md5.h"
#include "scan/md5/md5_kernels.h"

#include <bit>
#include <cstring>

namespace {

// Message words and the length are little-endian on every host. Assembling the
// bytes needs no alignment and no knowledge of the host's order; GCC and Clang
// turn it into one 32-bit load on little-endian hosts.
uint32_t load_le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(unsigned char* p, uint32_t word)
{
    p[0] = static_cast<unsigned char>(word);
    p[1] = static_cast<unsigned char>(word >> 8);
    p[2] = static_cast<unsigned char>(word >> 16);
    p[3] = static_cast<unsigned char>(word >> 24);
}

// Each step is a = b + ((a + f(b, c, d) + x + k) <<< s). The newest chaining word
// is b, so everything that does not need b (x + k, the c/d part of f) is added
// first, leaving the dependent chain to the b-term, the rotate and the final add.
// In G the terms b & d and c & ~d never share a bit, so the two adds equal the or.
#define MD5_STEP_F(a, b, c, d, x, k, s)              \
    a += (x) + (k);                                  \
    a += (d) ^ ((b) & ((c) ^ (d)));                  \
    a = std::rotl(a, s) + (b);
#define MD5_STEP_G(a, b, c, d, x, k, s)              \
    a += (x) + (k);                                  \
    a += (c) & ~(d);                                 \
    a += (b) & (d);                                  \
    a = std::rotl(a, s) + (b);
#define MD5_STEP_H(a, b, c, d, x, k, s)              \
    a += (x) + (k);                                  \
    a += (b) ^ ((c) ^ (d));                          \
    a = std::rotl(a, s) + (b);
#define MD5_STEP_I(a, b, c, d, x, k, s)              \
    a += (x) + (k);                                  \
    a += (c) ^ ((b) | ~(d));                         \
    a = std::rotl(a, s) + (b);

}  // namespace

// Runs the compression over count consecutive blocks with the chaining words
// held in locals, so that long inputs are read straight from the caller's bytes.
void md5_compress(uint32_t words[4], const unsigned char* data, size_t count)
{
    uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
    for (; count != 0; --count, data += 64) {
        const uint32_t x0 = load_le32(data), x1 = load_le32(data + 4),
                       x2 = load_le32(data + 8), x3 = load_le32(data + 12),
                       x4 = load_le32(data + 16), x5 = load_le32(data + 20),
                       x6 = load_le32(data + 24), x7 = load_le32(data + 28),
                       x8 = load_le32(data + 32), x9 = load_le32(data + 36),
                       x10 = load_le32(data + 40), x11 = load_le32(data + 44),
                       x12 = load_le32(data + 48), x13 = load_le32(data + 52),
                       x14 = load_le32(data + 56), x15 = load_le32(data + 60);
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        MD5_STEP_F(a, b, c, d, x0, 0xd76aa478, 7)
        MD5_STEP_F(d, a, b, c, x1, 0xe8c7b756, 12)
        MD5_STEP_F(c, d, a, b, x2, 0x242070db, 17)
        MD5_STEP_F(b, c, d, a, x3, 0xc1bdceee, 22)
        MD5_STEP_F(a, b, c, d, x4, 0xf57c0faf, 7)
        MD5_STEP_F(d, a, b, c, x5, 0x4787c62a, 12)
        MD5_STEP_F(c, d, a, b, x6, 0xa8304613, 17)
        MD5_STEP_F(b, c, d, a, x7, 0xfd469501, 22)
        MD5_STEP_F(a, b, c, d, x8, 0x698098d8, 7)
        MD5_STEP_F(d, a, b, c, x9, 0x8b44f7af, 12)
        MD5_STEP_F(c, d, a, b, x10, 0xffff5bb1, 17)
        MD5_STEP_F(b, c, d, a, x11, 0x895cd7be, 22)
        MD5_STEP_F(a, b, c, d, x12, 0x6b901122, 7)
        MD5_STEP_F(d, a, b, c, x13, 0xfd987193, 12)
        MD5_STEP_F(c, d, a, b, x14, 0xa679438e, 17)
        MD5_STEP_F(b, c, d, a, x15, 0x49b40821, 22)

        MD5_STEP_G(a, b, c, d, x1, 0xf61e2562, 5)
        MD5_STEP_G(d, a, b, c, x6, 0xc040b340, 9)
        MD5_STEP_G(c, d, a, b, x11, 0x265e5a51, 14)
        MD5_STEP_G(b, c, d, a, x0, 0xe9b6c7aa, 20)
        MD5_STEP_G(a, b, c, d, x5, 0xd62f105d, 5)
        MD5_STEP_G(d, a, b, c, x10, 0x02441453, 9)
        MD5_STEP_G(c, d, a, b, x15, 0xd8a1e681, 14)
        MD5_STEP_G(b, c, d, a, x4, 0xe7d3fbc8, 20)
        MD5_STEP_G(a, b, c, d, x9, 0x21e1cde6, 5)
        MD5_STEP_G(d, a, b, c, x14, 0xc33707d6, 9)
        MD5_STEP_G(c, d, a, b, x3, 0xf4d50d87, 14)
        MD5_STEP_G(b, c, d, a, x8, 0x455a14ed, 20)
        MD5_STEP_G(a, b, c, d, x13, 0xa9e3e905, 5)
        MD5_STEP_G(d, a, b, c, x2, 0xfcefa3f8, 9)
        MD5_STEP_G(c, d, a, b, x7, 0x676f02d9, 14)
        MD5_STEP_G(b, c, d, a, x12, 0x8d2a4c8a, 20)

        MD5_STEP_H(a, b, c, d, x5, 0xfffa3942, 4)
        MD5_STEP_H(d, a, b, c, x8, 0x8771f681, 11)
        MD5_STEP_H(c, d, a, b, x11, 0x6d9d6122, 16)
        MD5_STEP_H(b, c, d, a, x14, 0xfde5380c, 23)
        MD5_STEP_H(a, b, c, d, x1, 0xa4beea44, 4)
        MD5_STEP_H(d, a, b, c, x4, 0x4bdecfa9, 11)
        MD5_STEP_H(c, d, a, b, x7, 0xf6bb4b60, 16)
        MD5_STEP_H(b, c, d, a, x10, 0xbebfbc70, 23)
        MD5_STEP_H(a, b, c, d, x13, 0x289b7ec6, 4)
        MD5_STEP_H(d, a, b, c, x0, 0xeaa127fa, 11)
        MD5_STEP_H(c, d, a, b, x3, 0xd4ef3085, 16)
        MD5_STEP_H(b, c, d, a, x6, 0x04881d05, 23)
        MD5_STEP_H(a, b, c, d, x9, 0xd9d4d039, 4)
        MD5_STEP_H(d, a, b, c, x12, 0xe6db99e5, 11)
        MD5_STEP_H(c, d, a, b, x15, 0x1fa27cf8, 16)
        MD5_STEP_H(b, c, d, a, x2, 0xc4ac5665, 23)

        MD5_STEP_I(a, b, c, d, x0, 0xf4292244, 6)
        MD5_STEP_I(d, a, b, c, x7, 0x432aff97, 10)
        MD5_STEP_I(c, d, a, b, x14, 0xab9423a7, 15)
        MD5_STEP_I(b, c, d, a, x5, 0xfc93a039, 21)
        MD5_STEP_I(a, b, c, d, x12, 0x655b59c3, 6)
        MD5_STEP_I(d, a, b, c, x3, 0x8f0ccc92, 10)
        MD5_STEP_I(c, d, a, b, x10, 0xffeff47d, 15)
        MD5_STEP_I(b, c, d, a, x1, 0x85845dd1, 21)
        MD5_STEP_I(a, b, c, d, x8, 0x6fa87e4f, 6)
        MD5_STEP_I(d, a, b, c, x15, 0xfe2ce6e0, 10)
        MD5_STEP_I(c, d, a, b, x6, 0xa3014314, 15)
        MD5_STEP_I(b, c, d, a, x13, 0x4e0811a1, 21)
        MD5_STEP_I(a, b, c, d, x4, 0xf7537e82, 6)
        MD5_STEP_I(d, a, b, c, x11, 0xbd3af235, 10)
        MD5_STEP_I(c, d, a, b, x2, 0x2ad7d2bb, 15)
        MD5_STEP_I(b, c, d, a, x9, 0xeb86d391, 21)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    words[0] = a;
    words[1] = b;
    words[2] = c;
    words[3] = d;
}

namespace {

void md5_blocks(Md5Context* context, const unsigned char* data, size_t count)
{
    uint32_t words[4] = {context->a, context->b, context->c, context->d};
    md5_compress(words, data, count);
    context->a = words[0];
    context->b = words[1];
    context->c = words[2];
    context->d = words[3];
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

}  // namespace

void md5_scalar_lanes(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks)
{
    Md5State state = md5_lanes_get(*lanes, 0);
    md5_compress(state.word, data[0], blocks);
    md5_lanes_set(lanes, 0, state);
}

void md5_init(Md5Context* context)
{
    *context = Md5Context{};
    context->a = 0x67452301;
    context->b = 0xefcdab89;
    context->c = 0x98badcfe;
    context->d = 0x10325476;
}

void md5_update(Md5Context* context, const void* bytes, uint32_t length)
{
    if (length == 0)  // nothing to absorb; bytes may then be null
        return;
    const unsigned char* input = static_cast<const unsigned char*>(bytes);
    const uint32_t waiting = (context->count_low >> 3) & 63;

    const uint32_t low = context->count_low + (length << 3);
    if (low < context->count_low)
        ++context->count_high;
    context->count_low = low;
    context->count_high += length >> 29;

    if (waiting != 0) {
        const uint32_t room = 64 - waiting;
        if (length < room) {
            std::memcpy(context->block + waiting, input, length);
            return;
        }
        std::memcpy(context->block + waiting, input, room);
        md5_blocks(context, context->block, 1);
        input += room;
        length -= room;
    }
    // Whole blocks are read where they lie instead of through the block buffer:
    // the same words reach the compression, one copy fewer per block.
    const uint32_t whole = length / 64;
    md5_blocks(context, input, whole);
    input += size_t(whole) * 64;
    std::memcpy(context->block, input, length % 64);
}

void md5_final(unsigned char digest[16], Md5Context* context)
{
    uint32_t waiting = (context->count_low >> 3) & 63;
    context->block[waiting++] = 0x80;
    if (64 - waiting < 8) {
        std::memset(context->block + waiting, 0, 64 - waiting);
        md5_blocks(context, context->block, 1);
        waiting = 0;
    }
    std::memset(context->block + waiting, 0, 56 - waiting);
    store_le32(context->block + 56, context->count_low);
    store_le32(context->block + 60, context->count_high);
    md5_blocks(context, context->block, 1);

    store_le32(digest, context->a);
    store_le32(digest + 4, context->b);
    store_le32(digest + 8, context->c);
    store_le32(digest + 12, context->d);
}

void md5_transform(Md5Context* context, const unsigned char block[64])
{
    md5_blocks(context, block, 1);
}
