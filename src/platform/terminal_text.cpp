// Text for a person at a terminal, the same on every system: names made
// harmless to show, their width in columns, counts and sizes made readable.
#include "platform/platform.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at text[at], and its code
// point; 0 when the byte there does not begin one (a stray continuation
// byte, an overlong form, a surrogate, a value past U+10FFFF, a cut end).
size_t utf8_sequence(const std::string& text, size_t at, uint32_t* code)
{
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t lowest = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, value = lead & 0x1fu, lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, value = lead & 0x0fu, lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, value = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3fu);
    }
    if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *code = value;
    return length;
}

// The escape of a control character that has a short one, or null.
const char* short_escape(unsigned char c)
{
    switch (c) {
    case '\x1b':
        return "\\e";
    case '\n':
        return "\\n";
    case '\t':
        return "\\t";
    case '\r':
        return "\\r";
    case '\\':
        return "\\\\";
    default:
        return nullptr;
    }
}

void append_hex(std::string* text, unsigned char byte)
{
    char escape[8];
    snprintf(escape, sizeof escape, "\\x%02x", byte);
    *text += escape;
}

struct CodeRange {
    uint32_t first;
    uint32_t last;
};

// Characters that take no column of their own: combining marks, zero-width
// spaces and joiners, variation selectors.
const CodeRange ZERO_WIDTH[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x0610, 0x061a}, {0x064b, 0x065f},
    {0x0e31, 0x0e31}, {0x0e34, 0x0e3a}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff}, {0x200b, 0x200f},
    {0x202a, 0x202e}, {0x2060, 0x2064}, {0x20d0, 0x20ff}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f},
    {0xfeff, 0xfeff}, {0xe0100, 0xe01ef},
};

// Characters a terminal draws two columns wide: East Asian wide and full-width
// forms, and emoji.
const CodeRange DOUBLE_WIDTH[] = {
    {0x1100, 0x115f},   {0x2e80, 0x303e},   {0x3041, 0x33ff},   {0x3400, 0x4dbf}, {0x4e00, 0x9fff},
    {0xa000, 0xa4cf},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe30, 0xfe4f}, {0xff00, 0xff60},
    {0xffe0, 0xffe6},   {0x1f300, 0x1f64f}, {0x1f900, 0x1f9ff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], uint32_t code)
{
    for (const CodeRange& range : ranges)
        if (code >= range.first && code <= range.last)
            return true;
    return false;
}

size_t code_columns(uint32_t code)
{
    if (in_ranges(ZERO_WIDTH, code))
        return 0;
    return in_ranges(DOUBLE_WIDTH, code) ? 2 : 1;
}

// The length of the character at text[at]: a well-formed sequence, or one byte.
size_t character_length(const std::string& text, size_t at)
{
    uint32_t code = 0;
    size_t length = utf8_sequence(text, at, &code);
    return length != 0 ? length : 1;
}

}  // namespace

std::string terminal_escape(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        uint32_t code = 0;
        size_t length = utf8_sequence(text, at, &code);
        unsigned char byte = static_cast<unsigned char>(text[at]);
        const char* escape = length == 1 ? short_escape(byte) : nullptr;
        if (escape != nullptr) {
            shown += escape;
        } else if (length == 0) {
            append_hex(&shown, byte);  // not UTF-8: the byte as it is
            length = 1;
        } else if (code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f)) {
            // C0 and C1 controls: U+009B alone is a whole escape sequence's start.
            for (size_t i = 0; i < length; ++i)
                append_hex(&shown, static_cast<unsigned char>(text[at + i]));
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

size_t terminal_columns(const std::string& text)
{
    size_t columns = 0;
    size_t at = 0;
    while (at < text.size()) {
        uint32_t code = 0;
        size_t length = utf8_sequence(text, at, &code);
        columns += length != 0 ? code_columns(code) : 1;
        at += length != 0 ? length : 1;
    }
    return columns;
}

std::string terminal_tail(const std::string& text, size_t columns)
{
    // Characters are taken from the front until what is left fits.
    size_t at = 0;
    size_t left = terminal_columns(text);
    while (at < text.size() && left > columns) {
        size_t length = character_length(text, at);
        left -= terminal_columns(text.substr(at, length));
        at += length;
    }
    // A mark that combines with the character cut off goes with it.
    while (at < text.size()) {
        size_t length = character_length(text, at);
        if (length == 1 || terminal_columns(text.substr(at, length)) != 0)
            break;
        at += length;
    }
    return text.substr(at);
}

std::string terminal_head(const std::string& text, size_t columns)
{
    size_t at = 0;
    size_t used = 0;
    while (at < text.size()) {
        size_t length = character_length(text, at);
        size_t width = terminal_columns(text.substr(at, length));
        if (used + width > columns)
            break;
        used += width;
        at += length;
    }
    return text.substr(0, at);
}

std::string count_text(uint64_t count)
{
    std::string digits = std::to_string(count);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

std::string bytes_text(double bytes)
{
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    size_t unit = 0;
    while (bytes >= 1000.0 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0 || bytes >= 99.95)
        snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
    else
        snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    return text;
}

std::string name_shown(const std::string& name, FILE* stream)
{
    return platform_stream_terminal(stream) ? terminal_escape(name) : name;
}
