// MD5 message digest (RFC 1321) as a streaming context.
#pragma once

#include <cstdint>

struct Md5Context {
    uint32_t a = 0, b = 0, c = 0, d = 0;        // chaining words
    uint32_t count_low = 0, count_high = 0;     // message length in bits
    unsigned char block[64] = {};               // the current block so far
};

void md5_init(Md5Context* context);
// Absorbs length bytes; may be called any number of times.
void md5_update(Md5Context* context, const void* bytes, uint32_t length);
// Pads, absorbs the length and writes the 16-byte digest.
void md5_final(unsigned char digest[16], Md5Context* context);
// One 64-byte block, read as sixteen little-endian words, whatever the host.
void md5_transform(Md5Context* context, const unsigned char block[64]);
