#include "database/digest_index.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Large blocks keep the allocator out of the loading loop; untouched pages of
// the newest block cost no memory.
constexpr size_t NODES_PER_BLOCK = 65536;
constexpr size_t TEXT_BLOCK_SIZE = 4u << 20;

// Each block starts with a link to the block made before it, so keeping track
// of the blocks never needs memory of its own, which may be what ran out.
constexpr size_t BLOCK_HEADER = alignof(std::max_align_t);

unsigned char* index_add_block(DigestIndex* index, size_t size)
{
    auto* block = static_cast<unsigned char*>(malloc(BLOCK_HEADER + size));
    if (block == nullptr)
        return nullptr;
    memcpy(block, &index->newest_block, sizeof index->newest_block);
    index->newest_block = block;
    return block + BLOCK_HEADER;
}

// The digest as two numbers that order like its bytes compared one by one.
struct DigestKey {
    uint64_t high = 0;
    uint64_t low = 0;
};

DigestKey digest_key(const Digest& digest)
{
    DigestKey key;
    for (int i = 0; i < 8; ++i) {
        key.high = key.high << 8 | digest.bytes[i];
        key.low = key.low << 8 | digest.bytes[8 + i];
    }
    return key;
}

// Negative, zero or positive as the node's digest is smaller than, equal to or
// larger than the sought one. Inlined: the descent spends its time here.
int key_compare(const DigestKey& node, const DigestKey& sought)
{
    if (node.high != sought.high)
        return node.high < sought.high ? -1 : 1;
    if (node.low != sought.low)
        return node.low < sought.low ? -1 : 1;
    return 0;
}

char* index_copy_text(DigestIndex* index, const char* text)
{
    size_t size = strlen(text) + 1;
    if (size > index->text_left) {
        // A text longer than a whole block gets a block of its own.
        size_t block_size = size > TEXT_BLOCK_SIZE ? size : TEXT_BLOCK_SIZE;
        unsigned char* block = index_add_block(index, block_size);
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

}  // namespace

DigestNode* index_new_node(DigestIndex* index, const Digest& digest, const char* path)
{
    if (index->nodes_left == 0) {
        unsigned char* block = index_add_block(index, NODES_PER_BLOCK * sizeof(DigestNode));
        if (block == nullptr)
            return nullptr;
        index->node_free = reinterpret_cast<DigestNode*>(block);
        index->nodes_left = NODES_PER_BLOCK;
    }
    const char* copy = index_copy_text(index, path);
    if (copy == nullptr)
        return nullptr;
    DigestNode* node = index->node_free;
    ++index->node_free;
    --index->nodes_left;
    new (node) DigestNode{digest, nullptr, nullptr, copy};
    return node;
}

DigestNode* index_find_or_insert(DigestIndex* index, const Digest& digest, const char* path)
{
    if (index->root == nullptr) {
        index->root = index_new_node(index, digest, path);
        if (index->root == nullptr) {
            fprintf(stderr, "PANIC: failed to alloc memory\n");
            exit(255);
        }
        return nullptr;
    }
    DigestKey sought = digest_key(digest);
    DigestNode* node = index->root;
    for (;;) {
        int order = key_compare(digest_key(node->digest), sought);
        if (order == 0)
            return node;
        if (order > 0) {
            if (node->lower == nullptr) {
                node->lower = index_new_node(index, digest, path);
                if (node->lower == nullptr) {
                    fprintf(stderr, "PANIC: failed to alloc memory\n");
                    exit(255);
                }
                return nullptr;
            }
            node = node->lower;
        } else {
            if (node->higher == nullptr) {
                node->higher = index_new_node(index, digest, path);
                if (node->higher == nullptr) {
                    // The misspelling tells the two failure points apart in reports.
                    fprintf(stderr, "PANIC: falied to alloc memory\n");
                    exit(255);
                }
                return nullptr;
            }
            node = node->higher;
        }
    }
}

const DigestNode* index_find(const DigestIndex* index, const Digest& digest)
{
    DigestKey sought = digest_key(digest);
    const DigestNode* node = index->root;
    while (node != nullptr) {
        int order = key_compare(digest_key(node->digest), sought);
        if (order == 0)
            return node;
        node = order > 0 ? node->lower : node->higher;
    }
    return nullptr;
}

// Every node and path lives in a block, so releasing the blocks releases the
// whole tree without walking it.
void index_release(DigestIndex* index)
{
    while (index->newest_block != nullptr) {
        unsigned char* block = index->newest_block;
        memcpy(&index->newest_block, block, sizeof index->newest_block);
        free(block);
    }
    index->root = nullptr;
    index->node_free = nullptr;
    index->nodes_left = 0;
    index->text_free = nullptr;
    index->text_left = 0;
}
