#include "database/digest_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

Digest digest_of(unsigned value)
{
    Digest digest;
    for (int i = 0; i < 4; ++i)
        digest.bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    return digest;
}

std::vector<const DigestNode*> in_order(const DigestIndex& index)
{
    std::vector<const DigestNode*> nodes;
    std::vector<const DigestNode*> stack;
    const DigestNode* node = index.root;
    while (node != nullptr || !stack.empty()) {
        for (; node != nullptr; node = node->lower)
            stack.push_back(node);
        node = stack.back();
        stack.pop_back();
        nodes.push_back(node);
        node = node->higher;
    }
    return nodes;
}

bool digest_less(const Digest& a, const Digest& b)
{
    return memcmp(a.bytes, b.bytes, 16) < 0;
}

}  // namespace

TEST(DigestIndex, DuplicateDigestKeepsTheFirstPath)
{
    DigestIndex index;
    EXPECT_EQ(index_find_or_insert(&index, digest_of(7), "first"), nullptr);
    EXPECT_EQ(index_find_or_insert(&index, digest_of(3), "other"), nullptr);
    const DigestNode* found = index_find_or_insert(&index, digest_of(7), "second");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->path, "first");
    EXPECT_EQ(found, index.root);
    EXPECT_EQ(in_order(index).size(), 2u);
    index_release(&index);
    EXPECT_EQ(index.root, nullptr);
    EXPECT_EQ(index.newest_block, nullptr);
}

TEST(DigestIndex, FindAnswersRecordedDigestsAndRecordsNothing)
{
    DigestIndex index;
    EXPECT_EQ(index_find(&index, digest_of(5)), nullptr);
    for (unsigned value : {50u, 20u, 80u, 10u, 30u, 90u})
        ASSERT_EQ(index_find_or_insert(&index, digest_of(value), std::to_string(value).c_str()), nullptr);
    for (unsigned value : {50u, 20u, 80u, 10u, 30u, 90u}) {
        const DigestNode* found = index_find(&index, digest_of(value));
        ASSERT_NE(found, nullptr) << value;
        EXPECT_EQ(found->path, std::to_string(value)) << value;
    }
    // Absent digests on either side of every node, and beyond the smallest and largest.
    for (unsigned value : {5u, 15u, 25u, 35u, 55u, 85u, 95u})
        EXPECT_EQ(index_find(&index, digest_of(value)), nullptr) << value;
    EXPECT_EQ(in_order(index).size(), 6u);
    index_release(&index);
}

TEST(DigestIndex, InOrderWalkIsAscendingAndPathsSurvive)
{
    // Enough nodes and long enough paths to fill several storage blocks.
    std::mt19937 random(12345);
    DigestIndex index;
    std::vector<std::pair<unsigned, std::string>> inserted;
    for (int i = 0; i < 200000; ++i) {
        unsigned value = static_cast<unsigned>(random());
        std::string path = "dir/" + std::to_string(value) + std::string(random() % 40, 'x');
        if (index_find_or_insert(&index, digest_of(value), path.c_str()) == nullptr)
            inserted.emplace_back(value, path);
    }
    std::sort(inserted.begin(), inserted.end());
    std::vector<const DigestNode*> nodes = in_order(index);
    ASSERT_EQ(nodes.size(), inserted.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        ASSERT_EQ(memcmp(nodes[i]->digest.bytes, digest_of(inserted[i].first).bytes, 16), 0) << i;
        ASSERT_EQ(nodes[i]->path, inserted[i].second) << i;
        if (i > 0) {
            ASSERT_TRUE(digest_less(nodes[i - 1]->digest, nodes[i]->digest));
        }
    }
    index_release(&index);
}

TEST(DigestIndex, AscendingInsertsMakeAChainOfHigherChildren)
{
    DigestIndex index;
    for (unsigned i = 0; i < 1000; ++i)
        ASSERT_EQ(index_find_or_insert(&index, digest_of(i), "p"), nullptr);
    int depth = 0;
    for (const DigestNode* node = index.root; node != nullptr; node = node->higher) {
        EXPECT_EQ(node->lower, nullptr);
        EXPECT_EQ(memcmp(node->digest.bytes, digest_of(static_cast<unsigned>(depth)).bytes, 16), 0);
        ++depth;
    }
    EXPECT_EQ(depth, 1000);
    index_release(&index);
}

TEST(DigestIndex, NewNodeCopiesAndLeavesTreeAlone)
{
    DigestIndex index;
    std::string path(5000, 'q');  // longer than any database path: a block of its own
    DigestNode* node = index_new_node(&index, digest_of(1), path.c_str());
    ASSERT_NE(node, nullptr);
    path[0] = 'z';
    EXPECT_EQ(std::string(node->path), std::string(5000, 'q'));
    EXPECT_EQ(node->lower, nullptr);
    EXPECT_EQ(node->higher, nullptr);
    EXPECT_EQ(index.root, nullptr);
    index_release(&index);
}

TEST(DigestText, RendersAndReadsBack)
{
    Digest counting;
    for (int i = 0; i < 16; ++i)
        counting.bytes[i] = static_cast<unsigned char>(i);
    char text[33];
    digest_to_hex(counting, text);
    EXPECT_STREQ(text, "000102030405060708090a0b0c0d0e0f");

    std::mt19937 random(7);
    for (int round = 0; round < 100; ++round) {
        Digest digest;
        for (auto& byte : digest.bytes)
            byte = static_cast<unsigned char>(random());
        digest_to_hex(digest, text);
        Digest back = hex_to_digest(text);
        ASSERT_EQ(memcmp(back.bytes, digest.bytes, 16), 0) << text;
    }
}

TEST(DigestText, BadCharactersCountAsZero)
{
    const struct {
        const char* text;
        unsigned char first;  // the first byte decoded
        unsigned char last;   // the last byte decoded
    } cases[] = {
        {"ff000000000000000000000000000000", 0xff, 0x00},
        {"FF000000000000000000000000000000", 0x00, 0x00},
        {"fF0000000000000000000000000000a9", 0xf0, 0xa9},
        {"g1 z-*/:@`{\xff" "00000000000000000000", 0x01, 0x00},
        {"9a", 0x9a, 0x00},   // a short field: the rest counts as zero
        {"", 0x00, 0x00},
        {"0000000000000000000000000000000e7", 0x00, 0x0e},  // a 33rd character is not read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Digest digest = hex_to_digest(c.text);
        EXPECT_EQ(digest.bytes[0], c.first);
        EXPECT_EQ(digest.bytes[15], c.last);
        for (int i = 1; i < 15; ++i)
            EXPECT_EQ(digest.bytes[i], 0) << i;
    }
}
