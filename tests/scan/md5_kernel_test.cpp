// The multi-lane MD5 kernels against the scalar one, which the RFC's vectors
// check in md5_test.cpp: every kernel this machine can run, lanes of any
// length, the padding edges in every lane, lanes that finish far apart.
#include "scan/md5/md5_kernels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const Digest& digest)
{
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest.bytes[i]);
    return text;
}

std::string scalar_hex(const std::string& message)
{
    Md5Context context;
    md5_init(&context);
    md5_update(&context, message.data(), static_cast<uint32_t>(message.size()));
    Digest digest;
    md5_final(digest.bytes, &context);
    return hex(digest);
}

// The digests of messages hashed together by kernel, in order.
std::vector<std::string> kernel_hex(const Md5Kernel* kernel, const std::vector<std::string>& messages)
{
    std::vector<const unsigned char*> bytes;
    std::vector<size_t> lengths;
    for (const std::string& message : messages) {
        bytes.push_back(reinterpret_cast<const unsigned char*>(message.data()));
        lengths.push_back(message.size());
    }
    std::vector<Digest> digests(messages.size());
    md5_messages(kernel, bytes.data(), lengths.data(), messages.size(), digests.data());
    std::vector<std::string> result;
    for (const Digest& digest : digests)
        result.push_back(hex(digest));
    return result;
}

std::string random_bytes(std::mt19937* random, size_t length)
{
    std::string bytes(length, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>((*random)());
    return bytes;
}

}  // namespace

void PrintTo(Md5KernelKind kind, std::ostream* out)
{
    *out << md5_kernel_name(kind);
}

namespace {

class Md5Kernels : public testing::TestWithParam<Md5KernelKind> {
protected:
    void SetUp() override
    {
        kernel = md5_kernel_of(GetParam());
        if (kernel == nullptr)
            GTEST_SKIP() << "this CPU or system cannot run the " << md5_kernel_name(GetParam()) << " kernel";
    }

    // Hashes the messages together and checks each against the scalar context.
    void expect_scalar_digests(const std::vector<std::string>& messages)
    {
        std::vector<std::string> digests = kernel_hex(kernel, messages);
        ASSERT_EQ(digests.size(), messages.size());
        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(digests[i], scalar_hex(messages[i])) << "message " << i << " of length " << messages[i].size();
    }

    const Md5Kernel* kernel = nullptr;
};

}  // namespace

TEST_P(Md5Kernels, KnownVectors)
{
    const struct {
        std::string input;
        const char* hex;
    } cases[] = {  // RFC 1321, A.5
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Alone, and all together in as many lanes.
    std::vector<std::string> inputs;
    for (const auto& c : cases) {
        EXPECT_EQ(kernel_hex(kernel, {c.input})[0], c.hex) << c.input;
        inputs.push_back(c.input);
    }
    std::vector<std::string> digests = kernel_hex(kernel, inputs);
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(digests[i], cases[i].hex) << inputs[i];
}

TEST_P(Md5Kernels, EveryLengthTo1100)
{
    std::mt19937 random(1);
    std::vector<std::string> messages;
    for (size_t length = 0; length <= 1100; ++length)
        messages.push_back(random_bytes(&random, length));
    expect_scalar_digests(messages);
}

TEST_P(Md5Kernels, PaddingEdgesInEveryLane)
{
    // A message at a padding edge in lane p, the other lanes full of longer
    // messages, so the edge case runs in every position of the vectors.
    std::mt19937 random(2);
    for (size_t edge : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129}) {
        for (size_t position = 0; position < kernel->wide_lanes; ++position) {
            SCOPED_TRACE("length " + std::to_string(edge) + " in lane " + std::to_string(position));
            std::vector<std::string> messages;
            for (size_t lane = 0; lane < kernel->wide_lanes; ++lane)
                messages.push_back(random_bytes(&random, lane == position ? edge : 200 + 64 * lane));
            expect_scalar_digests(messages);
        }
    }
}

TEST_P(Md5Kernels, LanesOfVeryDifferentLengths)
{
    // One long message beside many short ones that come and go, then lanes
    // left live one by one as the set runs out.
    std::mt19937 random(3);
    std::vector<std::string> messages = {random_bytes(&random, (1u << 20) + 17)};
    for (int i = 0; i < 300; ++i)
        messages.push_back(random_bytes(&random, random() % 3000));
    messages.push_back(random_bytes(&random, 70000));
    for (int i = 0; i < 40; ++i)
        messages.push_back(random_bytes(&random, 64 * (i % 5) + (i % 3)));
    expect_scalar_digests(messages);
}

TEST_P(Md5Kernels, RandomSetsAgainstScalar)
{
    std::mt19937 random(4);
    for (int set = 0; set < 40; ++set) {
        SCOPED_TRACE("set " + std::to_string(set));
        std::vector<std::string> messages;
        size_t count = random() % (2 * MD5_LANES_MAX + 3);
        size_t longest = size_t(1) << (random() % 15);
        for (size_t i = 0; i < count; ++i)
            messages.push_back(random_bytes(&random, random() % (longest + 1)));
        expect_scalar_digests(messages);
    }
}

TEST_P(Md5Kernels, AnyCountOfLanesCompressed)
{
    // md5_lanes_compress runs any count of lanes in the kernel's forms; each
    // lane must end as the scalar compression of its own blocks, and lanes
    // past the count must keep their words.
    std::mt19937 random(5);
    std::string blocks = random_bytes(&random, 64 * 3 * MD5_LANES_MAX);
    for (size_t count = 1; count <= kernel->wide_lanes; ++count) {
        SCOPED_TRACE("count " + std::to_string(count));
        Md5Lanes lanes;
        std::vector<Md5State> expected(MD5_LANES_MAX);
        std::vector<const unsigned char*> data;
        for (size_t lane = 0; lane < MD5_LANES_MAX; ++lane) {
            expected[lane].word[0] ^= static_cast<uint32_t>(lane);
            md5_lanes_set(&lanes, lane, expected[lane]);
            data.push_back(reinterpret_cast<const unsigned char*>(blocks.data()) + 64 * 3 * lane);
            if (lane < count)
                md5_compress(expected[lane].word, data.back(), 3);
        }
        md5_lanes_compress(kernel, &lanes, data.data(), count, 3);
        for (size_t lane = 0; lane < MD5_LANES_MAX; ++lane) {
            Md5State got = md5_lanes_get(lanes, lane);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(got.word[i], expected[lane].word[i]) << "lane " << lane << " word " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, Md5Kernels, testing::Values(MD5_KERNEL_SCALAR, MD5_KERNEL_AVX2, MD5_KERNEL_AVX512),
                         [](const testing::TestParamInfo<Md5KernelKind>& info) {
                             return std::string(md5_kernel_name(info.param));
                         });
