#include "database/digest_index.h"

#include <algorithm>
#include <cstdlib>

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

// The node numbers sorted by digest into numbers; false when memory runs out.
bool sorted_numbers(const DigestIndex* index, uint32_t* numbers)
{
    size_t count = index->count;
    auto* keys = static_cast<OrderKey*>(malloc(count * sizeof(OrderKey)));
    if (keys == nullptr)
        return false;
    for (uint32_t n = 0; n < count; ++n) {
        const Digest& digest = index_node(index, n)->digest;
        keys[n] = OrderKey{big_endian(digest.bytes), big_endian(digest.bytes + 8), n};
    }
    // Digests in an index are distinct, so the order is total.
    std::sort(keys, keys + count, [](const OrderKey& a, const OrderKey& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    });
    for (size_t i = 0; i < count; ++i)
        numbers[i] = keys[i].number;
    free(keys);
    return true;
}

struct OrderWork {
    uint32_t* numbers = nullptr;  // node numbers in digest order
    uint32_t* lower = nullptr;    // by sorted position: the child position, or NONE
    uint32_t* higher = nullptr;
    uint32_t* stack = nullptr;
};

void order_work_release(OrderWork* work)
{
    free(work->numbers);
    free(work->lower);
    free(work->higher);
    free(work->stack);
}

}  // namespace

bool index_preorder(const DigestIndex* index, uint32_t* order)
{
    size_t count = index->count;
    if (count == 0)
        return true;
    OrderWork work;
    work.numbers = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
    if (work.numbers == nullptr || !sorted_numbers(index, work.numbers)) {
        order_work_release(&work);
        return false;
    }
    work.lower = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
    work.higher = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
    work.stack = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
    if (work.lower == nullptr || work.higher == nullptr || work.stack == nullptr) {
        order_work_release(&work);
        return false;
    }
    const uint32_t* numbers = work.numbers;
    uint32_t* lower = work.lower;
    uint32_t* higher = work.higher;
    uint32_t* stack = work.stack;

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
    order_work_release(&work);
    return true;
}
