#include "database/digest_index.h"

namespace {

// The value of a lowercase hexadecimal character; anything else counts as 0.
unsigned hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return 0;
}

}  // namespace

void digest_to_hex(const Digest& digest, char text[33])
{
    static const char hex_digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = hex_digits[digest.bytes[i] >> 4];
        text[2 * i + 1] = hex_digits[digest.bytes[i] & 0x0f];
    }
    text[32] = '\0';
}

Digest hex_to_digest(const char* text)
{
    Digest digest;
    for (int i = 0; i < 32 && text[i] != '\0'; ++i) {
        unsigned value = hex_value(text[i]);
        digest.bytes[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? value << 4 : value);
    }
    return digest;
}
