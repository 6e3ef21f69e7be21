#include "database/digest_index.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Blocks smaller than huge pages are aligned as malloc aligns.
constexpr size_t BLOCK_ALIGNMENT = alignof(std::max_align_t);
// Blocks from this size on are backed by huge pages where the system allows:
// lookups and saves visit them out of order. They are aligned to huge pages,
// so that no part of them but the tail falls back to small ones.
constexpr size_t LARGE_BLOCK = 2u << 20;
// Large text blocks keep the allocator out of the loading loop; untouched
// pages of the newest block cost no memory, but those of a spare do.
constexpr size_t TEXT_BLOCK_SIZE = LARGE_BLOCK;
constexpr unsigned FIRST_SLOT_BITS = 10;
// Node numbers are stored plus one in 32 bits.
constexpr uint32_t NODES_MAX = UINT32_MAX - 1;

[[noreturn]] void index_panic()
{
    fputs("PANIC: failed to alloc memory\n", stderr);
    exit(255);
}

// The block is listed in the index, not linked through a header of its own:
// writing a header would fault in the block's first page on this thread,
// which for a spare is the work of the thread faulting it in.
unsigned char* index_add_block(DigestIndex* index, size_t size)
{
    if (index->block_count == index->block_capacity) {
        size_t capacity = index->block_capacity == 0 ? 64 : 2 * index->block_capacity;
        void* grown = realloc(index->blocks, capacity * sizeof(unsigned char*));
        if (grown == nullptr)
            return nullptr;
        index->blocks = static_cast<unsigned char**>(grown);
        index->block_capacity = capacity;
    }
    auto* block = static_cast<unsigned char*>(size >= LARGE_BLOCK ? work_block_take(size)
                                                                  : platform_memory_aligned(BLOCK_ALIGNMENT, size));
    if (block == nullptr)
        return nullptr;
    index->blocks[index->block_count++] = block;
    return block;
}

uint64_t hash_mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdu;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53u;
    x ^= x >> 33;
    return x;
}

// Mixes both halves of the digest, so that digests which are not random (a
// hand-made catalogue counting upwards) spread over the table as well as MD5
// output does. The index's random seed goes in before either half: a
// catalogue made to collide under one seed, to make every lookup walk the
// whole table, does not collide under another.
uint64_t digest_hash(const DigestIndex* index, const Digest& digest)
{
    uint64_t high = 0;
    uint64_t low = 0;
    memcpy(&high, digest.bytes, 8);
    memcpy(&low, digest.bytes + 8, 8);
    return hash_mix(hash_mix(high ^ index->seed) ^ low ^ index->seed * 0x9e3779b97f4a7c15u);
}

uint32_t digest_tag(const DigestIndex* index, const Digest& digest)
{
    return static_cast<uint32_t>(digest_hash(index, digest) >> 32);
}

uint32_t slot_tag(uint64_t slot)
{
    return static_cast<uint32_t>(slot >> 32);
}

uint32_t slot_node(uint64_t slot)
{
    return static_cast<uint32_t>(slot) - 1;
}

size_t slot_first(uint32_t tag, unsigned bits)
{
    return static_cast<size_t>(tag >> (32 - bits));
}

// The slot holding digest, or the empty slot where it would go.
size_t index_probe(const DigestIndex* index, const Digest& digest, uint32_t tag)
{
    size_t mask = (size_t{1} << index->slot_bits) - 1;
    size_t position = slot_first(tag, index->slot_bits);
    for (;;) {
        uint64_t slot = index->slots[position];
        if (slot == 0)
            return position;
        if (slot_tag(slot) == tag &&
            memcmp(index_node(index, slot_node(slot))->digest.bytes, digest.bytes, sizeof digest.bytes) == 0)
            return position;
        position = (position + 1) & mask;
    }
}

// Doubles the table (or makes the first one), placing every slot again by its
// tag alone. False when memory runs out; the old table then stays.
bool index_grow(DigestIndex* index)
{
    unsigned bits = index->slots == nullptr ? FIRST_SLOT_BITS : index->slot_bits + 1;
    if (bits > 32)
        return false;
    // Without a random source the seed stays 0: lookups work the same.
    if (index->slots == nullptr)
        platform_random(&index->seed, sizeof index->seed);
    auto* slots = static_cast<uint64_t*>(calloc(size_t{1} << bits, sizeof(uint64_t)));
    if (slots == nullptr)
        return false;
    size_t bytes = sizeof(uint64_t) << bits;
    MemoryPrefault* upper_half = nullptr;
    if (bytes >= LARGE_BLOCK) {
        platform_memory_advise_large(slots, bytes);
        // Placing the slots again writes the new table from its start to its
        // end: another thread faults in the upper half meanwhile.
        MemoryRange upper{reinterpret_cast<unsigned char*>(slots) + bytes / 2, bytes / 2};
        upper_half = platform_memory_prefault_begin(&upper, 1);
    }
    size_t mask = (size_t{1} << bits) - 1;
    if (index->slots != nullptr) {
        size_t old_size = size_t{1} << index->slot_bits;
        for (size_t i = 0; i < old_size; ++i) {
            uint64_t slot = index->slots[i];
            if (slot == 0)
                continue;
            size_t position = slot_first(slot_tag(slot), bits);
            while (slots[position] != 0)
                position = (position + 1) & mask;
            slots[position] = slot;
        }
        free(index->slots);
    }
    platform_memory_prefault_end(upper_half);
    index->slots = slots;
    index->slot_bits = bits;
    return true;
}

// Fresh memory costs the system time to clear on its first write: a third of
// loading a large catalogue. Once an index has needed two blocks of a kind,
// the next one of that kind is made ahead of need and its pages are faulted
// in on another thread while the current one fills. The spare is listed like
// any block, so a spare never handed out is released with the rest.
unsigned char* index_next_block(DigestIndex* index, SpareBlock* spare, size_t size)
{
    unsigned char* block = spare->block;
    if (block != nullptr) {
        platform_memory_prefault_end(spare->filler);
        spare->block = nullptr;
        spare->filler = nullptr;
    } else {
        block = index_add_block(index, size);
        if (block == nullptr)
            return nullptr;
    }
    ++spare->made;
    if (spare->made >= 2) {
        // Short of memory, no spare is made: the next block is asked for when needed.
        spare->block = index_add_block(index, size);
        if (spare->block != nullptr) {
            MemoryRange whole{spare->block, size};
            spare->filler = platform_memory_prefault_begin(&whole, 1);
        }
    }
    return block;
}

void index_spare_release(SpareBlock* spare)
{
    platform_memory_prefault_end(spare->filler);
    spare->filler = nullptr;
}

const char* index_copy_text(DigestIndex* index, const char* text)
{
    size_t size = strlen(text) + 1;
    if (size > index->text_left) {
        // A text longer than a whole block gets a block of its own.
        size_t block_size = size > TEXT_BLOCK_SIZE ? size : TEXT_BLOCK_SIZE;
        unsigned char* block = block_size == size ? index_add_block(index, block_size)
                                                  : index_next_block(index, &index->spare_text, block_size);
        if (block == nullptr)
            return nullptr;
        if (block_size == size) {
            memcpy(block, text, size);
            return reinterpret_cast<char*>(block);
        }
        index->text_free = reinterpret_cast<char*>(block);
        index->text_left = block_size;
    }
    char* copy = index->text_free;
    memcpy(copy, text, size);
    index->text_free += size;
    index->text_left -= size;
    return copy;
}

// Stores the next node; null when memory runs out.
DigestNode* index_add_node(DigestIndex* index, const Digest& digest, const char* path)
{
    if (index->count == NODES_MAX)
        return nullptr;
    size_t block = index->count >> INDEX_BLOCK_SHIFT;
    if ((index->count & (INDEX_NODES_PER_BLOCK - 1)) == 0) {
        if (block == index->node_block_capacity) {
            size_t capacity = block == 0 ? 16 : 2 * block;
            void* grown = realloc(index->node_blocks, capacity * sizeof(DigestNode*));
            if (grown == nullptr)
                return nullptr;
            index->node_blocks = static_cast<DigestNode**>(grown);
            index->node_block_capacity = capacity;
        }
        unsigned char* nodes = index_next_block(index, &index->spare_nodes, INDEX_NODES_PER_BLOCK * sizeof(DigestNode));
        if (nodes == nullptr)
            return nullptr;
        index->node_blocks[block] = reinterpret_cast<DigestNode*>(nodes);
    }
    const char* copy = index_copy_text(index, path);
    if (copy == nullptr)
        return nullptr;
    DigestNode* node = index->node_blocks[block] + (index->count & (INDEX_NODES_PER_BLOCK - 1));
    new (node) DigestNode{digest, copy};
    return node;
}

}  // namespace

void* work_block_take(size_t size)
{
    if (size < LARGE_BLOCK / 2)
        return platform_memory_aligned(BLOCK_ALIGNMENT, size);
    if (size > SIZE_MAX - LARGE_BLOCK)
        return nullptr;
    const size_t rounded = (size + LARGE_BLOCK - 1) & ~(LARGE_BLOCK - 1);
    void* block = platform_memory_aligned(LARGE_BLOCK, rounded);
    if (block != nullptr)
        platform_memory_advise_large(block, rounded);
    return block;
}

DigestNode* index_find_or_insert(DigestIndex* index, const Digest& digest, const char* path)
{
    // The first table comes first: it draws the seed the tag depends on.
    if (index->slots == nullptr && !index_grow(index))
        index_panic();
    uint32_t tag = digest_tag(index, digest);
    size_t position = index_probe(index, digest, tag);
    uint64_t slot = index->slots[position];
    if (slot != 0)
        return const_cast<DigestNode*>(index_node(index, slot_node(slot)));
    // At most half full: a probe then meets an empty slot within a few steps.
    bool grow = index->count >= (size_t{1} << index->slot_bits) / 2;
    if (grow && !index_grow(index))
        index_panic();
    DigestNode* node = index_add_node(index, digest, path);
    if (node == nullptr)
        index_panic();
    if (grow)
        position = index_probe(index, digest, tag);
    index->slots[position] = uint64_t{tag} << 32 | (uint64_t{index->count} + 1);
    if (index->count == 0)
        index->root = node;
    ++index->count;
    return nullptr;
}

uint64_t index_longest_probe(const DigestIndex* index)
{
    if (index->slots == nullptr)
        return 0;
    size_t mask = (size_t{1} << index->slot_bits) - 1;
    uint64_t longest = 0;
    for (size_t position = 0; position <= mask; ++position) {
        uint64_t slot = index->slots[position];
        if (slot == 0)
            continue;
        size_t distance = (position - slot_first(slot_tag(slot), index->slot_bits)) & mask;
        if (distance > longest)
            longest = distance;
    }
    return longest;
}

void index_prefetch(const DigestIndex* index, const Digest& digest)
{
    if (index->slots == nullptr)
        return;
    uint32_t tag = digest_tag(index, digest);
    __builtin_prefetch(&index->slots[slot_first(tag, index->slot_bits)]);
}

const DigestNode* index_find(const DigestIndex* index, const Digest& digest)
{
    if (index->slots == nullptr)
        return nullptr;
    uint32_t tag = digest_tag(index, digest);
    uint64_t slot = index->slots[index_probe(index, digest, tag)];
    return slot == 0 ? nullptr : index_node(index, slot_node(slot));
}

// Every node and path lives in a block, so releasing the blocks releases them
// all without visiting a node.
void index_release(DigestIndex* index)
{
    index_spare_release(&index->spare_nodes);
    index_spare_release(&index->spare_text);
    for (size_t i = 0; i < index->block_count; ++i)
        platform_memory_free(index->blocks[i]);
    free(index->blocks);
    free(index->node_blocks);
    free(index->slots);
    *index = DigestIndex{};
}
