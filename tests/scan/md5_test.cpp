#include "scan/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string to_hex(const unsigned char digest[16])
{
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Feeds the message to md5_update in pieces whose sizes repeat the given cycle
// (a single huge piece means one call).
std::string md5_hex(const unsigned char* bytes, size_t size, const std::vector<size_t>& pieces)
{
    Md5Context context;
    md5_init(&context);
    size_t done = 0;
    for (size_t i = 0; done < size; ++i) {
        const size_t piece = std::min(pieces[i % pieces.size()], size - done);
        md5_update(&context, bytes + done, static_cast<uint32_t>(piece));
        done += piece;
    }
    unsigned char digest[16];
    md5_final(digest, &context);
    return to_hex(digest);
}

std::string md5_hex(const std::string& text, const std::vector<size_t>& pieces)
{
    return md5_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size(), pieces);
}

// Piece sizes around the block and padding boundaries; 0 checks that an empty
// update changes nothing.
const std::vector<size_t> piece_sizes[] = {
    {1}, {55}, {56}, {63}, {64}, {65}, {1000}, {1, 55, 0, 56, 63, 64, 65, 1000, 4096},
};
const std::vector<size_t> one_call = {SIZE_MAX};

std::string alphabet_text(size_t length)  // "abcd...zabc..." of the given length
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

}  // namespace

// Expected digests: RFC 1321 A.5, then md5sum over alphabet_text of 55 to 65 bytes,
// the lengths at which padding needs one block or two.
const struct {
    std::string input;
    const char* hex;
} md5_cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890"
     "1234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {alphabet_text(55), "0d7ae056b2f015cd7dc67494efd658f1"},
    {alphabet_text(56), "31fcfb5165169eb55898e7e4cf34d19a"},
    {alphabet_text(63), "1b30c0670c15e7da3c2ba7bce77ebe99"},
    {alphabet_text(64), "a2eaf6295c32adc403865fd96a2f182b"},
    {alphabet_text(65), "eba2cce0ca8df47e62414a736b3105a2"},
};

TEST(Md5, KnownDigestsInOneCallAndInPieces)
{
    for (const auto& c : md5_cases) {
        SCOPED_TRACE("length " + std::to_string(c.input.size()) + ": " + c.input);
        EXPECT_EQ(md5_hex(c.input, one_call), c.hex);
        for (const auto& pieces : piece_sizes)
            EXPECT_EQ(md5_hex(c.input, pieces), c.hex) << "first piece " << pieces[0];
    }
}

TEST(Md5, LargeInputMatchesReferenceAtAnyAlignment)
{
    // 3 MiB + 17 bytes of a seeded linear congruential sequence; the expected
    // digest is md5sum's over the same bytes.
    const size_t size = 3 * 1024 * 1024 + 17;
    std::vector<unsigned char> storage(size + 1);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        storage[i + 1] = static_cast<unsigned char>(x >> 24);
    }
    const char* expected = "a25115c1935b58a56b40a1ae4f2d01d0";

    // Starting one byte in makes every whole block read from the input unaligned.
    EXPECT_EQ(md5_hex(storage.data() + 1, size, one_call), expected);
    for (const auto& pieces : piece_sizes) {
        SCOPED_TRACE("first piece " + std::to_string(pieces[0]));
        EXPECT_EQ(md5_hex(storage.data() + 1, size, pieces), expected);
    }
}

TEST(Md5, BitCountCarriesIntoHighWordAndIsAppendedWhole)
{
    // Pretend 2^29 - 32 bytes were absorbed: 32 bytes wait and the low bit count
    // is 256 short of wrapping.
    Md5Context context;
    md5_init(&context);
    context.count_low = 0xffffff00u;
    const unsigned char zeros[100] = {};
    md5_update(&context, zeros, 40);
    EXPECT_EQ(context.count_low, 0x40u);
    EXPECT_EQ(context.count_high, 1u);
    md5_update(&context, zeros, 100);
    ASSERT_EQ(context.count_low, 0x360u);
    ASSERT_EQ(context.count_high, 1u);

    // 108 bytes past the wrap leave 44 zero bytes waiting; the last block is
    // those, 0x80, and the 64-bit bit count low byte first, high word included.
    unsigned char last[64] = {};
    last[44] = 0x80;
    last[56] = 0x60;
    last[57] = 0x03;
    last[60] = 0x01;
    Md5Context expected = context;
    md5_transform(&expected, last);
    unsigned char digest[16];
    md5_final(digest, &context);
    const uint32_t words[4] = {expected.a, expected.b, expected.c, expected.d};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(digest[i], static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)))) << i;
}

TEST(Md5, TransformReadsLittleEndianWords)
{
    // "abc" padded by hand: 0x80 after the text and the bit count 24 in byte 56.
    // Read big-endian, the words would give other chaining words.
    unsigned char block[64] = {'a', 'b', 'c', 0x80};
    block[56] = 24;
    Md5Context context;
    md5_init(&context);
    md5_transform(&context, block);
    // Digest 900150983cd24fb0d6963f7d28e17f72, each word stored low byte first.
    EXPECT_EQ(context.a, 0x98500190u);
    EXPECT_EQ(context.b, 0xb04fd23cu);
    EXPECT_EQ(context.c, 0x7d3f96d6u);
    EXPECT_EQ(context.d, 0x727fe128u);
}
