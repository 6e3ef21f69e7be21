// The MD5 compression run over many independent messages at once, one message
// per 32-bit lane of a vector unit, and the choice of kernel for this CPU.
// Internal to src/scan: the rest of the program asks md5.h.
#pragma once

#include "database/digest_index.h"
#include "scan/md5.h"

#include <cstddef>
#include <cstdint>

// The chaining words a, b, c, d of one message.
struct Md5State {
    uint32_t word[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

// The lane count of the widest kernel: what a caller sizes its arrays by.
constexpr size_t MD5_LANES_MAX = 32;

// How many blocks ahead the vector kernels ask for each lane's data. Each
// lane reads a stream of its own, more streams than the CPU's own prefetching
// follows. A prefetch past the end of a lane's data is only a hint and never
// faults.
constexpr size_t MD5_PREFETCH_BLOCKS = 4;

// The chaining words of every lane, word by word, as the vector kernels load
// them: a lane keeps its place across calls, so only a lane that changes
// message is written.
struct Md5Lanes {
    uint32_t word[4][MD5_LANES_MAX] = {};
};

void md5_lanes_set(Md5Lanes* lanes, size_t lane, const Md5State& state);
Md5State md5_lanes_get(const Md5Lanes& lanes, size_t lane);

// Compresses blocks consecutive 64-byte blocks for each of the kernel's lanes:
// lane i reads from data[i] on. Pointers may repeat.
using Md5LanesFunction = void (*)(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks);

// A kernel: its widest form runs two groups of lanes interleaved, which hides
// the latency of each vector operation; its narrow form one group, for when
// fewer messages are live. The scalar kernel has one lane in both forms.
struct Md5Kernel {
    Md5KernelKind kind = MD5_KERNEL_SCALAR;
    Md5LanesFunction wide = nullptr;
    size_t wide_lanes = 1;
    Md5LanesFunction narrow = nullptr;
    size_t narrow_lanes = 1;
};

// The kernel of the kind, or null when this CPU (or the system, which must save
// the wider registers) cannot run it.
const Md5Kernel* md5_kernel_of(Md5KernelKind kind);

// The kernel md5_kernel_choose settled on; the fastest available before it is called.
const Md5Kernel* md5_kernel();

// Compresses blocks blocks for lanes 0 to count - 1, count at most the
// kernel's wide_lanes: the narrowest form that holds them runs, a lone lane
// (or every lane of the scalar kernel) the scalar code.
void md5_lanes_compress(const Md5Kernel* kernel, Md5Lanes* lanes, const unsigned char* const* data, size_t count,
                        size_t blocks);

// The scalar compression of one message's chaining words.
void md5_compress(uint32_t words[4], const unsigned char* data, size_t blocks);
// The scalar kernel: lane 0 only.
void md5_scalar_lanes(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks);
// The vector kernels, in their wide (two groups) and narrow (one group) forms.
void md5_avx2_wide(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks);
void md5_avx2_narrow(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks);
void md5_avx512_wide(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks);
void md5_avx512_narrow(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks);

// Whole messages in memory, digested count at a time through the lanes: each
// lane takes the next message as its last one ends. For benchmarks and tests;
// the walk feeds the lanes from files the same way.
void md5_messages(const Md5Kernel* kernel, const unsigned char* const* messages, const size_t* lengths,
                  size_t count, Digest* digests);

// The one or two final blocks of a message of length bytes whose last
// length % 64 bytes are tail: the tail, 0x80, zeros and the length in bits.
// Answers how many blocks (1 or 2) it wrote to blocks.
size_t md5_final_blocks(const unsigned char* tail, uint64_t length, unsigned char blocks[128]);

// The digest of the chaining words.
void md5_state_digest(const Md5State& state, Digest* digest);
