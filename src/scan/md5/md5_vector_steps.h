// The 64 steps of RFC 1321 over vectors of lanes, for the vector kernels.
// Included by a kernel after it has defined, for its own vector type:
// MD5_VECTOR_INLINE (its target attribute, always inlined), Vector, add(x, y),
// broadcast(constant), rotate<S>(x), and round_function<R>(d, b, c) for the
// rounds R = 0 to 3 (F, G, H, I), which may overwrite d.
#pragma once

namespace md5_steps {

constexpr int WORD[64] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,   // F
    1, 6, 11, 0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12,   // G
    5, 8, 11, 14, 1, 4, 7, 10, 13, 0, 3, 6, 9, 12, 15, 2,   // H
    0, 7, 14, 5, 12, 3, 10, 1, 8, 15, 6, 13, 4, 11, 2, 9,   // I
};
constexpr int SHIFT[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};
constexpr uint32_t CONSTANT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

}  // namespace md5_steps

// Keeps the compiler from adding the sum to the round function's value in
// another order: the sum is ready before b, and the chain that waits for b
// must hold only the round function, one add, the rotate and the add of b.
MD5_VECTOR_INLINE void settled(Vector* value)
{
    __asm__("" : "+v"(*value));
}

// Step I for every group. state[r][g] holds chaining word r of group g; at
// step I the roles a, b, c, d fall on words -I, 1 - I, 2 - I, 3 - I (mod 4).
// sum[g] arrives as a + message word + constant. The next step's sum is made
// from d before the round function reads d for the last time, so the round
// function may overwrite d's register and no copy enters the chain that waits
// for b. The groups run side by side so that one fills the other's latency.
template <int I, int GROUPS>
MD5_VECTOR_INLINE void md5_vector_steps(Vector (&state)[4][GROUPS], Vector (&sum)[GROUPS],
                                        const Vector (&words)[GROUPS][16])
{
    if constexpr (I < 64) {
        constexpr int A = (64 - I) % 4, B = (65 - I) % 4, C = (66 - I) % 4, D = (67 - I) % 4;
        for (int g = 0; g < GROUPS; ++g) {
            Vector next = sum[g];
            if constexpr (I < 63) {
                next = add(state[D][g], add(words[g][md5_steps::WORD[I + 1]], broadcast(md5_steps::CONSTANT[I + 1])));
                settled(&next);
            }
            Vector mixed = add(sum[g], round_function<I / 16>(state[D][g], state[B][g], state[C][g]));
            state[A][g] = add(rotate<md5_steps::SHIFT[I]>(mixed), state[B][g]);
            sum[g] = next;
        }
        md5_vector_steps<I + 1, GROUPS>(state, sum, words);
    }
}

// One block for every group: words[g] holds the sixteen message words of the
// block of each lane of group g.
template <int GROUPS>
MD5_VECTOR_INLINE void md5_vector_block(Vector (&state)[4][GROUPS], const Vector (&words)[GROUPS][16])
{
    Vector start[4][GROUPS], sum[GROUPS];
    for (int g = 0; g < GROUPS; ++g) {
        for (int r = 0; r < 4; ++r)
            start[r][g] = state[r][g];
        sum[g] = add(state[0][g], add(words[g][0], broadcast(md5_steps::CONSTANT[0])));
        settled(&sum[g]);
    }
    md5_vector_steps<0, GROUPS>(state, sum, words);
    for (int g = 0; g < GROUPS; ++g)
        for (int r = 0; r < 4; ++r)
            state[r][g] = add(state[r][g], start[r][g]);
}
