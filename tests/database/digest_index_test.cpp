#include "database/digest_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

Digest digest_of(unsigned value)
{
    Digest digest;
    for (int i = 0; i < 4; ++i)
        digest.bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    return digest;
}

// The value in the last four bytes: digests that share their first twelve.
Digest digest_low(unsigned value)
{
    Digest digest;
    for (int i = 0; i < 4; ++i)
        digest.bytes[12 + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    return digest;
}

// The value spread over the first four bytes by an odd multiplier: distinct
// values stay distinct and fall into buckets of the save's deal all over, some
// sharing one.
Digest digest_spread(unsigned value)
{
    return digest_of(value * 2654435761u);
}

std::vector<const DigestNode*> preorder(const DigestIndex& index)
{
    std::vector<uint32_t> order(index.count);
    EXPECT_TRUE(index_preorder(&index, order.data()));
    std::vector<const DigestNode*> nodes;
    for (uint32_t number : order)
        nodes.push_back(index_node(&index, number));
    return nodes;
}

// The reference: a plain binary search tree that nothing rebalances, built by
// inserting in order, walked in pre-order.
struct PlainTree {
    struct Node {
        Digest digest;
        std::string path;
        int lower = -1;
        int higher = -1;
    };
    std::vector<Node> nodes;

    // True when digest was inserted, false when it was there already.
    bool insert(const Digest& digest, const std::string& path)
    {
        if (nodes.empty()) {
            nodes.push_back(Node{digest, path});
            return true;
        }
        int at = 0;
        for (;;) {
            int order = memcmp(nodes[at].digest.bytes, digest.bytes, 16);
            if (order == 0)
                return false;
            int& child = order > 0 ? nodes[at].lower : nodes[at].higher;
            if (child < 0) {
                child = static_cast<int>(nodes.size());
                nodes.push_back(Node{digest, path});
                return true;
            }
            at = child;
        }
    }

    std::vector<std::string> preorder_paths() const
    {
        std::vector<std::string> paths;
        std::vector<int> pending;
        if (!nodes.empty())
            pending.push_back(0);
        while (!pending.empty()) {
            const Node& node = nodes[pending.back()];
            pending.pop_back();
            paths.push_back(node.path);
            if (node.higher >= 0)
                pending.push_back(node.higher);
            if (node.lower >= 0)
                pending.push_back(node.lower);
        }
        return paths;
    }
};

// Orders in which digests arrive: each yields the i-th value of n.
const struct OrderCase {
    const char* name;
    unsigned (*value)(unsigned i, unsigned n);
} order_cases[] = {
    {"ascending", [](unsigned i, unsigned) { return i; }},
    {"descending", [](unsigned i, unsigned n) { return n - i; }},
    // Smallest, largest, second smallest, second largest...: a zigzag chain.
    {"zigzag inwards", [](unsigned i, unsigned n) { return i % 2 == 0 ? i / 2 : n - i / 2; }},
    // From the middle outwards, alternately below and above.
    {"zigzag outwards", [](unsigned i, unsigned n) { return i % 2 == 0 ? n / 2 + i / 2 : n / 2 - 1 - i / 2; }},
    // Ascending runs of ten, the runs in descending order.
    {"descending runs", [](unsigned i, unsigned n) { return (n / 10 - i / 10) * 10 + i % 10; }},
    // Random, with many values repeated.
    {"random with repeats", [](unsigned i, unsigned n) { return (i * 2654435761u >> 7) % (n / 3); }},
};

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
    EXPECT_EQ(index.count, 2u);
    index_release(&index);
    EXPECT_EQ(index.root, nullptr);
    EXPECT_EQ(index.count, 0u);
    EXPECT_EQ(index.blocks, nullptr);
    EXPECT_EQ(index.block_count, 0u);
    // A released index is empty and usable again.
    EXPECT_EQ(index_find(&index, digest_of(7)), nullptr);
    EXPECT_EQ(index_find_or_insert(&index, digest_of(7), "again"), nullptr);
    EXPECT_STREQ(index.root->path, "again");
    index_release(&index);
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
    for (unsigned value : {5u, 15u, 25u, 35u, 55u, 85u, 95u})
        EXPECT_EQ(index_find(&index, digest_of(value)), nullptr) << value;
    EXPECT_EQ(index.count, 6u);
    index_release(&index);
}

TEST(DigestIndex, ManyDigestsKeepTheirPathsAndStayFindable)
{
    // Enough nodes and long enough paths to fill several storage blocks of
    // each kind, taking blocks made ahead of need, and to grow the table many
    // times; digests counting upwards in the last bytes as well as random ones.
    std::mt19937 random(12345);
    DigestIndex index;
    std::vector<std::pair<Digest, std::string>> inserted;
    for (unsigned i = 0; i < 4 * INDEX_NODES_PER_BLOCK + 1; ++i) {
        Digest digest = i % 2 == 0 ? digest_of(static_cast<unsigned>(random())) : digest_low(i);
        std::string path = "dir/" + std::to_string(i) + std::string(random() % 80, 'x');
        const DigestNode* found = index_find_or_insert(&index, digest, path.c_str());
        if (found == nullptr) {
            inserted.emplace_back(digest, path);
            continue;
        }
        // Only a repeated random digest may be found; it holds its first path.
        bool earlier = false;
        for (const auto& [d, p] : inserted)
            earlier = earlier || (memcmp(d.bytes, digest.bytes, 16) == 0 && p == found->path);
        ASSERT_TRUE(earlier) << i;
    }
    ASSERT_EQ(index.count, inserted.size());
    for (uint32_t n = 0; n < index.count; ++n) {
        const DigestNode* node = index_node(&index, n);
        ASSERT_EQ(memcmp(node->digest.bytes, inserted[n].first.bytes, 16), 0) << n;
        ASSERT_EQ(node->path, inserted[n].second) << n;
        ASSERT_EQ(index_find(&index, inserted[n].first), node) << n;
    }
    EXPECT_EQ(index_find(&index, digest_low(1000001)), nullptr);
    index_release(&index);
}

TEST(DigestIndex, PreorderIsThatOfAPlainUnbalancedTree)
{
    for (const auto& c : order_cases) {
        for (auto make : {digest_of, digest_low, digest_spread}) {
            SCOPED_TRACE(c.name);
            const unsigned n = 3000;
            DigestIndex index;
            PlainTree tree;
            for (unsigned i = 0; i < n; ++i) {
                Digest digest = make(c.value(i, n));
                std::string path = std::to_string(i) + "p";
                bool inserted = index_find_or_insert(&index, digest, path.c_str()) == nullptr;
                ASSERT_EQ(inserted, tree.insert(digest, path)) << i;
            }
            std::vector<std::string> paths;
            for (const DigestNode* node : preorder(index))
                paths.push_back(node->path);
            EXPECT_EQ(paths, tree.preorder_paths());
            index_release(&index);
        }
    }
}

TEST(DigestIndex, PreorderOfAscendingInsertsIsTheirOrder)
{
    // A chain of higher children: its pre-order is the order of insertion,
    // and a descending chain of lower children likewise.
    for (bool ascending : {true, false}) {
        DigestIndex index;
        for (unsigned i = 0; i < 1000; ++i)
            ASSERT_EQ(index_find_or_insert(&index, digest_of(ascending ? i : 1000 - i), "p"), nullptr);
        std::vector<const DigestNode*> nodes = preorder(index);
        ASSERT_EQ(nodes.size(), 1000u);
        for (unsigned i = 0; i < 1000; ++i)
            EXPECT_EQ(nodes[i], index_node(&index, i)) << i;
        index_release(&index);
    }
    DigestIndex empty;
    EXPECT_TRUE(index_preorder(&empty, nullptr));
}

TEST(DigestIndex, PathsAreCopies)
{
    DigestIndex index;
    std::string path(5000, 'q');  // longer than any database path: a block of its own
    std::string short_path = "short";
    ASSERT_EQ(index_find_or_insert(&index, digest_of(1), path.c_str()), nullptr);
    ASSERT_EQ(index_find_or_insert(&index, digest_of(2), short_path.c_str()), nullptr);
    path[0] = 'z';
    short_path[0] = 'z';
    EXPECT_EQ(std::string(index_find(&index, digest_of(1))->path), std::string(5000, 'q'));
    EXPECT_STREQ(index_find(&index, digest_of(2))->path, "short");
    index_release(&index);
}

TEST(DigestIndex, DigestsMadeToCollideStaySpread)
{
    // Digests made to collide in the hash as it would be with a seed of 0, by
    // someone who knows the mixing function (64-bit MurmurHash3's finalizer):
    // the mixed high half cancels out with the low half. With one known seed
    // they would all want one slot, and every lookup would walk past all the
    // others.
    auto mix = [](uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdu;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53u;
        return x ^ (x >> 33);
    };
    DigestIndex index;
    constexpr unsigned COUNT = 20000;
    for (uint64_t i = 1; i <= COUNT; ++i) {
        uint64_t high = i * 0x100000001b3u;
        uint64_t low = mix(high) ^ 0x5eed;
        Digest digest;
        memcpy(digest.bytes, &high, 8);
        memcpy(digest.bytes + 8, &low, 8);
        ASSERT_EQ(index_find_or_insert(&index, digest, "p"), nullptr) << i;
    }
    EXPECT_EQ(index.count, COUNT);
    // Linear probing at most half full: a few dozen steps at the very most.
    EXPECT_LT(index_longest_probe(&index), 64u);
    index_release(&index);
}

#ifndef _WIN32
namespace {

// Limits the address space to a little more than the process holds now, then
// records distinct digests until the index runs out of memory.
void insert_until_memory_runs_out(size_t path_length)
{
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1)
        exit(3);
    fclose(statm);
    rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
    rlimit space{room, room};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        exit(4);
    std::string path(path_length, 'p');
    DigestIndex index;
    for (unsigned i = 0;; ++i)
        index_find_or_insert(&index, digest_low(i), path.c_str());
}

}  // namespace
#endif

TEST(DigestIndexDeathTest, RunningOutOfMemoryPanics)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows";
#endif
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no per-process address-space limit to run out of (setrlimit)";
#else
    // Short paths run the table and the node blocks out first, long ones the text blocks.
    for (size_t path_length : {1u, 900u}) {
        SCOPED_TRACE(path_length);
        EXPECT_EXIT(insert_until_memory_runs_out(path_length), testing::ExitedWithCode(255),
                    "^PANIC: failed to alloc memory\n$");
    }
#endif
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
