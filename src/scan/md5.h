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

// Many files are hashed at once in the lanes of a vector unit when the CPU has
// one; the kernel is chosen once per run.
enum Md5KernelKind : uint8_t {
    MD5_KERNEL_SCALAR,  // one message at a time, on any CPU
    MD5_KERNEL_AVX2,    // 8 lanes, two groups interleaved
    MD5_KERNEL_AVX512,  // 16 lanes, two groups interleaved
};

constexpr const char* MD5_KERNEL_VARIABLE = "TARNSIFT_MD5";

// Settles the kernel for the run: the one TARNSIFT_MD5 names when it is set
// (scalar, avx2 or avx512), else the fastest this CPU and system can run.
// False, after a message on standard error, when the variable names no kernel
// or one this CPU cannot run.
bool md5_kernel_choose();
// The name of a kind, as TARNSIFT_MD5 takes it.
const char* md5_kernel_name(Md5KernelKind kind);
