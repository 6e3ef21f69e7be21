// Strict conversions between UTF-8, the program's text, and UTF-16, the text
// of the Win32 wide calls. Lossless both ways or refused: a conversion never
// puts a replacement or a look-alike character in place of one it cannot
// carry, so two names never become one. Never included above src/platform.
#pragma once

#include <cstddef>
#include <string>

// Appends the UTF-16 of the UTF-8 text (length bytes) to wide. False, wide
// left as it was, when text is not valid UTF-8: a stray or missing
// continuation byte, an overlong form, a surrogate, or a value past U+10FFFF.
inline bool utf8_to_utf16(const char* text, size_t length, std::u16string* wide)
{
    size_t kept = wide->size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t at = 0;
    while (at < length) {
        unsigned char lead = bytes[at];
        char32_t value = 0;
        size_t count = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            value = lead & 0x1Fu;
            count = 1;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            value = lead & 0x0Fu;
            count = 2;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            value = lead & 0x07u;
            count = 3;
            least = 0x10000;
        } else {
            wide->resize(kept);
            return false;
        }
        if (length - at - 1 < count) {
            wide->resize(kept);
            return false;
        }
        for (size_t i = 1; i <= count; ++i) {
            unsigned char next = bytes[at + i];
            if ((next & 0xC0u) != 0x80u) {
                wide->resize(kept);
                return false;
            }
            value = (value << 6) | (next & 0x3Fu);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            wide->resize(kept);
            return false;
        }
        if (value >= 0x10000) {
            value -= 0x10000;
            wide->push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            wide->push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            wide->push_back(static_cast<char16_t>(value));
        }
        at += count + 1;
    }
    return true;
}

// Whether text is valid UTF-8.
inline bool utf8_valid(const char* text, size_t length)
{
    std::u16string ignored;
    return utf8_to_utf16(text, length, &ignored);
}

// Appends the UTF-8 of the UTF-16 text (length units) to narrow. False when
// text holds a surrogate without its partner, which UTF-8 cannot carry; then
// narrow gets the text with each such unit written as "\uXXXX", to be shown.
inline bool utf16_to_utf8(const char16_t* text, size_t length, std::string* narrow)
{
    bool whole = true;
    for (size_t at = 0; at < length; ++at) {
        char32_t value = text[at];
        if (value >= 0xD800 && value <= 0xDBFF && at + 1 < length && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[at + 1] - 0xDC00);
            ++at;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            static const char digits[] = "0123456789abcdef";
            narrow->append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                narrow->push_back(digits[(value >> shift) & 0xFu]);
            whole = false;
            continue;
        }
        if (value < 0x80) {
            narrow->push_back(static_cast<char>(value));
        } else if (value < 0x800) {
            narrow->push_back(static_cast<char>(0xC0 | (value >> 6)));
            narrow->push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (value < 0x10000) {
            narrow->push_back(static_cast<char>(0xE0 | (value >> 12)));
            narrow->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            narrow->push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else {
            narrow->push_back(static_cast<char>(0xF0 | (value >> 18)));
            narrow->push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
            narrow->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            narrow->push_back(static_cast<char>(0x80 | (value & 0x3F)));
        }
    }
    return whole;
}
