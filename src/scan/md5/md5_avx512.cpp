// MD5 over 16 messages per group of lanes with AVX-512: the rotate is one
// instruction (vprold) and each round function one three-input logic
// instruction (vpternlogd). Built for AVX-512 by function attribute alone, so
// the rest of the program runs on any x86-64 CPU.
// GCC 12 warns that the placeholder source operand inside its own AVX-512
// intrinsics may be used uninitialized; the instructions never read it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "scan/md5/md5_kernels.h"

#include <immintrin.h>

#define MD5_AVX512 __attribute__((target("avx512f")))
#define MD5_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline
#define MD5_VECTOR_INLINE MD5_AVX512_INLINE

namespace {

using Vector = __m512i;
constexpr size_t LANES = 16;

MD5_AVX512_INLINE Vector add(Vector x, Vector y)
{
    return _mm512_add_epi32(x, y);
}

// The 16 x 16 words of a group's blocks turned so that vector w holds word w
// of every lane: the rows are the lanes' blocks as loaded.
MD5_AVX512_INLINE void transpose(Vector* rows, Vector* words)
{
    Vector t[16], u[16];
    for (int k = 0; k < 8; ++k) {
        t[2 * k] = _mm512_unpacklo_epi32(rows[2 * k], rows[2 * k + 1]);
        t[2 * k + 1] = _mm512_unpackhi_epi32(rows[2 * k], rows[2 * k + 1]);
    }
    // u[4k + j] holds, in 128-bit part m, word 4m + j of lanes 4k to 4k + 3.
    for (int k = 0; k < 4; ++k) {
        u[4 * k] = _mm512_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm512_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm512_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm512_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        Vector low01 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
        Vector high01 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xee);
        Vector low23 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
        Vector high23 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xee);
        words[j] = _mm512_shuffle_i32x4(low01, low23, 0x88);
        words[4 + j] = _mm512_shuffle_i32x4(low01, low23, 0xdd);
        words[8 + j] = _mm512_shuffle_i32x4(high01, high23, 0x88);
        words[12 + j] = _mm512_shuffle_i32x4(high01, high23, 0xdd);
    }
}

MD5_AVX512_INLINE Vector broadcast(uint32_t constant)
{
    return _mm512_set1_epi32(static_cast<int>(constant));
}

template <int S>
MD5_AVX512_INLINE Vector rotate(Vector x)
{
    return _mm512_rol_epi32(x, S);
}

// The round functions F = b ? c : d, G = d ? b : c, H = b ^ c ^ d and
// I = c ^ (b | ~d), each one three-input logic instruction whose truth table
// is the immediate, d first so that its register takes the result.
template <int R>
MD5_AVX512_INLINE Vector round_function(Vector d, Vector b, Vector c)
{
    // A plain constant: unoptimised builds pass the immediate through a macro
    // that takes no array element.
    constexpr int TABLE = R == 0 ? 0xb8 : R == 1 ? 0xca : R == 2 ? 0x96 : 0x65;
    return _mm512_ternarylogic_epi32(d, b, c, TABLE);
}

#include "scan/md5/md5_vector_steps.h"

template <int GROUPS>
MD5_AVX512 void compress(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks)
{
    Vector state[4][GROUPS];
    for (int g = 0; g < GROUPS; ++g)
        for (int r = 0; r < 4; ++r)
            state[r][g] = _mm512_loadu_si512(lanes->word[r] + LANES * g);
    for (size_t block = 0; block < blocks; ++block) {
        Vector words[GROUPS][16];
        for (int g = 0; g < GROUPS; ++g) {
            Vector rows[16];
            for (size_t lane = 0; lane < LANES; ++lane) {
                rows[lane] = _mm512_loadu_si512(data[LANES * g + lane] + 64 * block);
                __builtin_prefetch(data[LANES * g + lane] + 64 * (block + MD5_PREFETCH_BLOCKS));
            }
            transpose(rows, words[g]);
        }
        md5_vector_block<GROUPS>(state, words);
    }
    for (int g = 0; g < GROUPS; ++g)
        for (int r = 0; r < 4; ++r)
            _mm512_storeu_si512(lanes->word[r] + LANES * g, state[r][g]);
}

}  // namespace

void md5_avx512_wide(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks)
{
    compress<2>(lanes, data, blocks);
}

void md5_avx512_narrow(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks)
{
    compress<1>(lanes, data, blocks);
}
