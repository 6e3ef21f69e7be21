/*
 * Converts digests to and from 32-character lowercase hexadecimal text, reading characters through
 * a table of half-byte values filled at compile time.
 */
#include "database/digest_index.h"

namespace {

// The value of each character as a half-byte: 0-9 and a-f count, anything
// else (capitals included) counts as 0.
struct HexValues {
    unsigned char of[256] = {};
    constexpr HexValues()
    {
        for (int c = '0'; c <= '9'; ++c)
            of[c] = static_cast<unsigned char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c)
            of[c] = static_cast<unsigned char>(c - 'a' + 10);
    }
};
// Constexpr, so the table is filled at compile time and needs no start-up code.
constexpr HexValues hex_values;

}  // namespace

void digest_to_hex(const Digest& digest, char text[33])
{
    static const char hex_digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // The high half-byte comes first, so byte 0x3f becomes "3f".
        text[2 * i] = hex_digits[digest.bytes[i] >> 4];
        text[2 * i + 1] = hex_digits[digest.bytes[i] & 0x0f];
    }
    text[32] = '\0';
}

Digest hex_to_digest(const char* text)
{
    Digest digest;
    for (int i = 0; i < 32 && text[i] != '\0'; ++i) {
        unsigned value = hex_values.of[static_cast<unsigned char>(text[i])];
        // The digest starts zeroed, so or-ing works: "3f" puts 0x30 then 0x0f into byte 0, giving
        // 0x3f.
        digest.bytes[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? value << 4 : value);
    }
    return digest;
}
