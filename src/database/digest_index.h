// The digest index: every file met in a run, keyed by the MD5 digest of its
// contents, in a plain (unbalanced) binary search tree. Also the digest's text form.
#pragma once

#include <cstddef>
#include <cstdint>

// 16 bytes of MD5 output, ordered byte by byte as unsigned values.
struct Digest {
    unsigned char bytes[16] = {};
};

// One recorded file. The node and its path text live in the index's storage.
struct DigestNode {
    Digest digest;
    DigestNode* lower = nullptr;   // subtree of smaller digests
    DigestNode* higher = nullptr;  // subtree of larger digests
    const char* path = nullptr;    // terminated copy of the path
};

// The tree and the storage that owns its nodes and paths. Nodes and paths are
// carved out of large blocks, kept apart so that the nodes a search visits
// stay close together in memory.
struct DigestIndex {
    DigestNode* root = nullptr;
    unsigned char* newest_block = nullptr;  // storage blocks, each linked to the one before
    DigestNode* node_free = nullptr;     // next unused node of the newest node block
    size_t nodes_left = 0;               // unused nodes in that block
    char* text_free = nullptr;           // next unused byte of the newest text block
    size_t text_left = 0;                // unused bytes in that block
};

// Makes a node holding copies of digest and path, with no children, in the
// index's storage; it is not linked into the tree. Null when memory runs out;
// nothing is printed.
DigestNode* index_new_node(DigestIndex* index, const Digest& digest, const char* path);

// Answers the node already holding digest (nothing changes), or null after
// recording digest and path (as the root when the index is empty). Ends the
// process with status 255 and a PANIC message when memory runs out.
DigestNode* index_find_or_insert(DigestIndex* index, const Digest& digest, const char* path);

// Answers the node holding digest, or null; records nothing.
const DigestNode* index_find(const DigestIndex* index, const Digest& digest);

// Frees every node and path; the index is empty afterwards.
void index_release(DigestIndex* index);

// Writes the 32 lowercase hexadecimal characters and a terminator into text.
void digest_to_hex(const Digest& digest, char text[33]);

// Reads 32 characters of text; any character other than 0-9 and a-f counts as 0.
// Stops early at a terminator, the missing half-bytes counting as 0.
Digest hex_to_digest(const char* text);
