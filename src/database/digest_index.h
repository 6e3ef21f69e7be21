// The digest index: every file met in a run, keyed by the MD5 digest of its
// contents, in a hash table whose lookups cost the same whatever order the
// digests arrive in. Also the order in which a save writes the index, and the
// digest's text form.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

// 16 bytes of MD5 output, ordered byte by byte as unsigned values.
struct Digest {
    unsigned char bytes[16] = {};
};

// One recorded file. The node and its path text live in the index's storage
// and stay where they are until the index is released.
struct DigestNode {
    Digest digest;
    const char* path = nullptr;  // terminated copy of the path
};

// Nodes are numbered from 0 in the order they were recorded and kept in
// blocks of this many; paths are packed into blocks of text.
constexpr unsigned INDEX_BLOCK_SHIFT = 16;
constexpr size_t INDEX_NODES_PER_BLOCK = size_t{1} << INDEX_BLOCK_SHIFT;

// A block of one kind (nodes or text) made before it is needed, its pages
// being faulted in on another thread while the blocks before it fill.
struct SpareBlock {
    unsigned char* block = nullptr;     // null: none made
    MemoryPrefault* filler = nullptr;   // null: nothing to wait for
    unsigned made = 0;                  // blocks of this kind handed out
};

// The nodes, their paths and the table that finds a node by its digest.
struct DigestIndex {
    DigestNode* root = nullptr;             // the node recorded first; null when empty
    uint32_t count = 0;                     // nodes recorded
    DigestNode** node_blocks = nullptr;     // node n is node_blocks[n >> 16][n & 0xffff]
    size_t node_block_capacity = 0;         // entries node_blocks has room for
    unsigned char** blocks = nullptr;       // every storage block, released with the index
    size_t block_count = 0;
    size_t block_capacity = 0;              // entries blocks has room for
    char* text_free = nullptr;              // next unused byte of the newest text block
    size_t text_left = 0;                   // unused bytes in that block
    SpareBlock spare_nodes;
    SpareBlock spare_text;
    // Open addressing with linear probing, at most half full. A slot holds the
    // upper half of the digest's hash above the node number plus one; 0 is
    // an empty slot. The hash's top bits choose the first slot, so growing the
    // table never has to read a node.
    uint64_t* slots = nullptr;
    unsigned slot_bits = 0;                 // the table has 1 << slot_bits slots
    uint64_t seed = 0;                      // random, drawn with the first table
};

// Answers the node already holding digest (nothing changes), or null after
// recording digest and path as node number count. Ends the process with
// status 255 and "PANIC: failed to alloc memory" when memory runs out.
DigestNode* index_find_or_insert(DigestIndex* index, const Digest& digest, const char* path);

// Answers the node holding digest, or null; records nothing.
const DigestNode* index_find(const DigestIndex* index, const Digest& digest);

// Asks for the memory a lookup of digest reads first, so that a caller that
// knows its next digests early overlaps their lookups. Changes nothing.
void index_prefetch(const DigestIndex* index, const Digest& digest);

// The most slots a lookup of a recorded digest steps past before it finds it:
// small whatever the digests, unless the table is badly spread. For checks and
// measurements; visits the whole table.
uint64_t index_longest_probe(const DigestIndex* index);

// Node number (0 to count - 1), in the order the nodes were recorded.
inline const DigestNode* index_node(const DigestIndex* index, uint32_t number)
{
    return index->node_blocks[number >> INDEX_BLOCK_SHIFT] + (number & (INDEX_NODES_PER_BLOCK - 1));
}

// Fills order[0] to order[count - 1] with the node numbers in the pre-order of
// the binary search tree that inserting the digests one by one, in the order
// they were recorded, would build. Every node comes after its parent there, so
// a database saved in this order, loaded and saved again, comes out the same.
// O(n log n) time and no recursion whatever the order. False when memory for
// the work runs out; prints nothing.
bool index_preorder(const DigestIndex* index, uint32_t* order);

// A block of work memory of size bytes. One of a megabyte or more is rounded
// up to whole huge pages and backed by them where the system allows: its pages
// then fault in two megabytes at a time rather than four kilobytes, which on a
// virtual machine costs far less. Null when memory runs out; freed with
// platform_memory_free.
void* work_block_take(size_t size);

// Frees every node and path; the index is empty afterwards.
void index_release(DigestIndex* index);

// Writes the 32 lowercase hexadecimal characters and a terminator into text.
void digest_to_hex(const Digest& digest, char text[33]);

// Reads 32 characters of text; any character other than 0-9 and a-f counts as 0.
// Stops early at a terminator, the missing half-bytes counting as 0.
Digest hex_to_digest(const char* text);
