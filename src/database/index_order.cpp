#include "database/bucket_sort.h"
#include "database/digest_index.h"

// The tree that inserting digests one by one builds, with no balancing, has as
// its root the digest recorded first, and below it, on each side, the tree of
// the digests of that side in the order they came. Each node is therefore the
// earliest-recorded digest of its key range: the tree is the Cartesian tree of
// (digest, record number), built here from the digests in sorted order with a
// stack over the record numbers, in linear time after the sort, whatever the
// tree's depth.

namespace {

constexpr uint32_t NONE = UINT32_MAX;

struct OrderKey {
    uint64_t high = 0;  // the digest's first eight bytes, ordered like the bytes
    uint64_t low = 0;   // its last eight bytes
    uint32_t number = 0;
};

uint64_t big_endian(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The node numbers sorted by digest, packed to the front of keys, which has
// room for count keys; ends has room for a count per bucket.
void sorted_numbers(const DigestIndex* index, unsigned bits, OrderKey* keys, uint32_t* ends)
{
    const uint32_t count = index->count;
    auto make = [index](size_t n) {
        const Digest& digest = index_node(index, static_cast<uint32_t>(n))->digest;
        return OrderKey{big_endian(digest.bytes), big_endian(digest.bytes + 8), static_cast<uint32_t>(n)};
    };
    // Digests in an index are distinct, so the order is total.
    bucket_sort(count, bits, ends, keys, make, [](const OrderKey& key) { return key.high; },
                [](const OrderKey& first, const OrderKey& second) {
                    return first.high != second.high ? first.high < second.high : first.low < second.low;
                });
    // The numbers packed to the front: number i overwrites bytes of keys
    // already read.
    auto* numbers = reinterpret_cast<uint32_t*>(keys);
    for (uint32_t i = 0; i < count; ++i)
        numbers[i] = keys[i].number;
}

}  // namespace

bool index_preorder(const DigestIndex* index, uint32_t* order)
{
    const size_t count = index->count;
    if (count == 0)
        return true;
    const unsigned bits = bucket_bits(count);
    // One block for the whole work: the keys, then the bucket ends. Once the
    // keys are sorted, the numbers, both children and the stack take their
    // place, four words a node where a key took six.
    static_assert(sizeof(OrderKey) >= 4 * sizeof(uint32_t), "the work after the sort fits where the keys were");
    const size_t key_bytes = count * sizeof(OrderKey);
    auto* block = static_cast<unsigned char*>(work_block_take(key_bytes + (size_t(1) << bits) * sizeof(uint32_t)));
    if (block == nullptr)
        return false;
    sorted_numbers(index, bits, reinterpret_cast<OrderKey*>(block), reinterpret_cast<uint32_t*>(block + key_bytes));
    const uint32_t* numbers = reinterpret_cast<const uint32_t*>(block);
    uint32_t* lower = reinterpret_cast<uint32_t*>(block) + count;  // by sorted position: the child position, or NONE
    uint32_t* higher = lower + count;
    uint32_t* stack = higher + count;

    // The stack holds the right spine of the tree of the positions seen so
    // far, its record numbers rising towards the top. A later-recorded node
    // above the new one becomes its lower subtree.
    size_t top = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t below = NONE;
        while (top > 0 && numbers[stack[top - 1]] > numbers[i])
            below = stack[--top];
        lower[i] = below;
        higher[i] = NONE;
        if (top > 0)
            higher[stack[top - 1]] = i;
        stack[top++] = i;
    }

    // Pre-order over the same stack: a node, its lower subtree, its higher one.
    // Each position is pushed once, so the stack never overflows.
    uint32_t root = stack[0];
    top = 0;
    stack[top++] = root;
    size_t written = 0;
    while (top > 0) {
        uint32_t position = stack[--top];
        order[written++] = numbers[position];
        if (higher[position] != NONE)
            stack[top++] = higher[position];
        if (lower[position] != NONE)
            stack[top++] = lower[position];
    }
    platform_memory_free(block);
    return true;
}
