// MD5 over 8 messages per group of lanes with AVX2. Built for AVX2 by
// function attribute alone, so the rest of the program runs on any x86-64 CPU.
#include "scan/md5/md5_kernels.h"

#include <immintrin.h>

#define MD5_AVX2 __attribute__((target("avx2")))
#define MD5_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#define MD5_VECTOR_INLINE MD5_AVX2_INLINE

namespace {

using Vector = __m256i;
constexpr size_t LANES = 8;

MD5_AVX2_INLINE Vector add(Vector x, Vector y)
{
    return _mm256_add_epi32(x, y);
}

// The 8 x 8 words of rows (eight words of each lane) turned so that vector w
// holds word w of every lane.
MD5_AVX2_INLINE void transpose(const Vector* rows, Vector* words)
{
    Vector t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi32(rows[2 * k], rows[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(rows[2 * k], rows[2 * k + 1]);
    }
    // u[4k + j] holds, in 128-bit half m, word 4m + j of lanes 4k to 4k + 3.
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        words[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
        words[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
    }
}

MD5_AVX2_INLINE Vector broadcast(uint32_t constant)
{
    return _mm256_set1_epi32(static_cast<int>(constant));
}

template <int S>
MD5_AVX2_INLINE Vector rotate(Vector x)
{
    return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
}

// The round functions F = b ? c : d, G = d ? b : c (the two terms share no
// bit), H = b ^ c ^ d and I = c ^ (b | ~d).
template <int R>
MD5_AVX2_INLINE Vector round_function(Vector d, Vector b, Vector c)
{
    if constexpr (R == 0)
        return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
    else if constexpr (R == 1)
        return _mm256_or_si256(_mm256_and_si256(b, d), _mm256_andnot_si256(d, c));
    else if constexpr (R == 2)
        return _mm256_xor_si256(d, _mm256_xor_si256(b, c));
    else
        return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}

#include "scan/md5/md5_vector_steps.h"

template <int GROUPS>
MD5_AVX2 void compress(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks)
{
    Vector state[4][GROUPS];
    for (int g = 0; g < GROUPS; ++g)
        for (int r = 0; r < 4; ++r)
            state[r][g] = _mm256_loadu_si256(reinterpret_cast<const Vector*>(lanes->word[r] + LANES * g));
    for (size_t block = 0; block < blocks; ++block) {
        Vector words[GROUPS][16];
        for (int g = 0; g < GROUPS; ++g) {
            Vector low[8], high[8];
            for (size_t lane = 0; lane < LANES; ++lane) {
                const unsigned char* bytes = data[LANES * g + lane] + 64 * block;
                low[lane] = _mm256_loadu_si256(reinterpret_cast<const Vector*>(bytes));
                high[lane] = _mm256_loadu_si256(reinterpret_cast<const Vector*>(bytes + 32));
                __builtin_prefetch(bytes + 64 * MD5_PREFETCH_BLOCKS);
            }
            transpose(low, words[g]);
            transpose(high, words[g] + 8);
        }
        md5_vector_block<GROUPS>(state, words);
    }
    for (int g = 0; g < GROUPS; ++g)
        for (int r = 0; r < 4; ++r)
            _mm256_storeu_si256(reinterpret_cast<Vector*>(lanes->word[r] + LANES * g), state[r][g]);
}

}  // namespace

void md5_avx2_wide(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks)
{
    compress<2>(lanes, data, blocks);
}

void md5_avx2_narrow(Md5Lanes* lanes, const unsigned char* const* data, size_t blocks)
{
    compress<1>(lanes, data, blocks);
}
