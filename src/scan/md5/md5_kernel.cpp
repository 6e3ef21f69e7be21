// Which MD5 kernel runs: the fastest this CPU has and the system saves the
// registers of, or the one TARNSIFT_MD5 names; and the lanes fed from many
// messages at once.
#include "scan/md5/md5_kernels.h"

#include <cpuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const Md5Kernel SCALAR = {MD5_KERNEL_SCALAR, md5_scalar_lanes, 1, md5_scalar_lanes, 1};
const Md5Kernel AVX2 = {MD5_KERNEL_AVX2, md5_avx2_wide, 16, md5_avx2_narrow, 8};
const Md5Kernel AVX512 = {MD5_KERNEL_AVX512, md5_avx512_wide, 32, md5_avx512_narrow, 16};

const char* const KERNEL_NAMES[] = {"scalar", "avx2", "avx512"};

// The state components the system saves on a switch of task (XCR0): a vector
// unit whose registers it does not save cannot be used, whatever the CPU has.
uint64_t saved_state()
{
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t(high) << 32) | low;
}

bool cpu_runs(Md5KernelKind kind)
{
    if (kind == MD5_KERNEL_SCALAR)
        return true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool osxsave = (c & (1u << 27)) != 0, avx = (c & (1u << 28)) != 0;
    if (!osxsave || !avx)
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const uint64_t state = saved_state();
    constexpr uint64_t YMM_STATE = 0x6;           // SSE and AVX registers
    constexpr uint64_t ZMM_STATE = 0x6 | 0xe0;    // and opmask, upper ZMM, ZMM16-31
    if (kind == MD5_KERNEL_AVX2)
        return (b & (1u << 5)) != 0 && (state & YMM_STATE) == YMM_STATE;
    return (b & (1u << 16)) != 0 && (state & ZMM_STATE) == ZMM_STATE;
}

const Md5Kernel* fastest()
{
    for (Md5KernelKind kind : {MD5_KERNEL_AVX512, MD5_KERNEL_AVX2})
        if (const Md5Kernel* kernel = md5_kernel_of(kind))
            return kernel;
    return &SCALAR;
}

const Md5Kernel* chosen = nullptr;

}  // namespace

const char* md5_kernel_name(Md5KernelKind kind)
{
    return KERNEL_NAMES[kind];
}

const Md5Kernel* md5_kernel_of(Md5KernelKind kind)
{
    static const bool runs[] = {true, cpu_runs(MD5_KERNEL_AVX2), cpu_runs(MD5_KERNEL_AVX512)};
    static const Md5Kernel* const kernels[] = {&SCALAR, &AVX2, &AVX512};
    return runs[kind] ? kernels[kind] : nullptr;
}

const Md5Kernel* md5_kernel()
{
    static const Md5Kernel* const best = fastest();
    return chosen != nullptr ? chosen : best;
}

bool md5_kernel_choose()
{
    const char* text = getenv(MD5_KERNEL_VARIABLE);
    if (text == nullptr) {
        chosen = fastest();
        return true;
    }
    for (Md5KernelKind kind : {MD5_KERNEL_SCALAR, MD5_KERNEL_AVX2, MD5_KERNEL_AVX512}) {
        if (strcmp(text, KERNEL_NAMES[kind]) != 0)
            continue;
        chosen = md5_kernel_of(kind);
        if (chosen == nullptr) {
            fprintf(stderr, "%s asks for %s, which this computer cannot run\n", MD5_KERNEL_VARIABLE, text);
            return false;
        }
        return true;
    }
    fprintf(stderr, "%s must be scalar, avx2 or avx512, not \"%s\"\n", MD5_KERNEL_VARIABLE, text);
    return false;
}

void md5_lanes_set(Md5Lanes* lanes, size_t lane, const Md5State& state)
{
    for (int r = 0; r < 4; ++r)
        lanes->word[r][lane] = state.word[r];
}

Md5State md5_lanes_get(const Md5Lanes& lanes, size_t lane)
{
    Md5State state;
    for (int r = 0; r < 4; ++r)
        state.word[r] = lanes.word[r][lane];
    return state;
}

void md5_lanes_compress(const Md5Kernel* kernel, Md5Lanes* lanes, const unsigned char* const* data, size_t count,
                        size_t blocks)
{
    if (count == 0)
        return;
    if (count == 1 || kernel->wide_lanes == 1) {
        for (size_t lane = 0; lane < count; ++lane) {
            Md5State state = md5_lanes_get(*lanes, lane);
            md5_compress(state.word, data[lane], blocks);
            md5_lanes_set(lanes, lane, state);
        }
        return;
    }
    const bool narrow = count <= kernel->narrow_lanes;
    const size_t width = narrow ? kernel->narrow_lanes : kernel->wide_lanes;
    // Lanes past the count hash the first lane's blocks; their words, which
    // may belong to messages waiting for data, are put back afterwards.
    const unsigned char* bytes[MD5_LANES_MAX];
    Md5State kept[MD5_LANES_MAX];
    for (size_t lane = 0; lane < width; ++lane) {
        bytes[lane] = lane < count ? data[lane] : data[0];
        if (lane >= count)
            kept[lane] = md5_lanes_get(*lanes, lane);
    }
    (narrow ? kernel->narrow : kernel->wide)(lanes, bytes, blocks);
    for (size_t lane = count; lane < width; ++lane)
        md5_lanes_set(lanes, lane, kept[lane]);
}

size_t md5_final_blocks(const unsigned char* tail, uint64_t length, unsigned char blocks[128])
{
    const size_t waiting = length % 64;
    if (waiting != 0)
        memcpy(blocks, tail, waiting);
    blocks[waiting] = 0x80;
    const size_t count = waiting < 56 ? 1 : 2;
    const size_t end = 64 * count - 8;
    memset(blocks + waiting + 1, 0, end - waiting - 1);
    const uint64_t bits = length << 3;
    for (int i = 0; i < 8; ++i)
        blocks[end + i] = static_cast<unsigned char>(bits >> (8 * i));
    return count;
}

void md5_state_digest(const Md5State& state, Digest* digest)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest->bytes[4 * i + j] = static_cast<unsigned char>(state.word[i] >> (8 * j));
}

namespace {

// A lane's message: whole blocks read where they lie, then the final blocks.
struct MessageLane {
    size_t message = 0;
    const unsigned char* data = nullptr;
    size_t blocks = 0;
    bool finishing = false;  // data points into final
    unsigned char final[128];
};

void lane_begin(MessageLane* lane, Md5Lanes* lanes, size_t position, size_t message, const unsigned char* bytes,
                size_t length)
{
    lane->message = message;
    lane->data = bytes;
    lane->blocks = length / 64;
    lane->finishing = false;
    md5_lanes_set(lanes, position, Md5State{});
}

}  // namespace

void md5_messages(const Md5Kernel* kernel, const unsigned char* const* messages, const size_t* lengths,
                  size_t count, Digest* digests)
{
    MessageLane lanes[MD5_LANES_MAX];
    Md5Lanes states;
    size_t live = 0, next = 0;
    while (live < kernel->wide_lanes && next < count) {
        lane_begin(&lanes[live], &states, live, next, messages[next], lengths[next]);
        ++live;
        ++next;
    }
    while (live != 0) {
        // Lanes out of whole blocks go on to their final blocks first, so
        // that every live lane has blocks to hash.
        const unsigned char* data[MD5_LANES_MAX];
        size_t blocks = SIZE_MAX;
        for (size_t i = 0; i < live; ++i) {
            MessageLane& lane = lanes[i];
            if (lane.blocks == 0) {
                const size_t length = lengths[lane.message];
                lane.blocks = md5_final_blocks(messages[lane.message] + length - length % 64, length, lane.final);
                lane.data = lane.final;
                lane.finishing = true;
            }
            data[i] = lane.data;
            if (lane.blocks < blocks)
                blocks = lane.blocks;
        }
        md5_lanes_compress(kernel, &states, data, live, blocks);
        // Finished lanes take the next message, or the last live lane moves
        // into their place so that the live ones stay packed.
        for (size_t i = 0; i < live;) {
            MessageLane& lane = lanes[i];
            lane.data += 64 * blocks;
            lane.blocks -= blocks;
            if (lane.blocks != 0 || !lane.finishing) {
                ++i;
                continue;
            }
            md5_state_digest(md5_lanes_get(states, i), &digests[lane.message]);
            if (next < count) {
                lane_begin(&lane, &states, i, next, messages[next], lengths[next]);
                ++next;
                ++i;
                continue;
            }
            const size_t last = --live;
            if (last == i)
                break;
            // The moved lane is looked at next, in its new place.
            MessageLane& moved = lanes[last];
            const size_t offset = moved.finishing ? static_cast<size_t>(moved.data - moved.final) : 0;
            lane = moved;
            if (lane.finishing)
                lane.data = lane.final + offset;
            md5_lanes_set(&states, i, md5_lanes_get(states, last));
        }
    }
}
