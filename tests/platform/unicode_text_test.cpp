#include "platform/unicode_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every character round-trips, one unit or a surrogate pair, whatever its
// length in UTF-8.
TEST(UnicodeText, ValidTextConvertsBothWaysUnchanged)
{
    const struct {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"a.txt", u"a.txt"},
        {"\u00e9", u"\u00e9"},                // two bytes
        {"e\u0301", u"e\u0301"},              // a combining mark stays a mark
        {"\uff21.txt", u"\uff21.txt"},        // three bytes, no best fit to "A"
        {"\u65e5\u672c", u"\u65e5\u672c"},
        {"\U0001F600", u"\U0001F600"},        // four bytes, a surrogate pair
        {"\U0010FFFF", u"\U0010FFFF"},        // the last character
        {"\u007f\u0080\u07ff\u0800\uffff", u"\u007f\u0080\u07ff\u0800\uffff"},  // each length's edges
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::u16string wide = u"x";
        EXPECT_TRUE(utf8_to_utf16(c.utf8, strlen(c.utf8), &wide));
        EXPECT_EQ(wide, u"x" + c.utf16);
        std::string narrow;
        EXPECT_TRUE(utf16_to_utf8(c.utf16.data(), c.utf16.size(), &narrow));
        EXPECT_EQ(narrow, c.utf8);
    }
}

// Bytes that are not UTF-8 are refused whole: the caller then reads them in
// another code page, never as a half-converted text.
TEST(UnicodeText, InvalidUtf8IsRefusedAndLeavesNothing)
{
    const char* const cases[] = {
        "caf\xe9.txt",          // a Latin-1 byte alone
        "\x80",                 // a continuation byte without a lead
        "\xc3",                 // a lead without its continuation
        "\xc3(",                // a lead followed by no continuation
        "\xc0\xaf",             // overlong "/"
        "\xe0\x80\xaf",         // overlong "/" in three bytes
        "\xf0\x80\x80\xaf",     // overlong "/" in four bytes
        "\xed\xa0\x80",         // a surrogate encoded
        "\xf4\x90\x80\x80",     // past U+10FFFF
        "\xf8\x88\x80\x80\x80", // five bytes
        "\xff",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        std::u16string wide = u"kept";
        EXPECT_FALSE(utf8_to_utf16(text, strlen(text), &wide));
        EXPECT_EQ(wide, u"kept");
        EXPECT_FALSE(utf8_valid(text, strlen(text)));
    }
}

// A surrogate without its partner has no UTF-8: refused, and shown escaped so
// the message can name it.
TEST(UnicodeText, LoneSurrogatesAreRefusedAndShown)
{
    const struct {
        std::u16string utf16;
        const char* shown;
    } cases[] = {
        {std::u16string(u"x") + char16_t(0xD800) + u".txt", "x\\ud800.txt"},
        {std::u16string(1, char16_t(0xDC00)), "\\udc00"},
        {std::u16string(u"a") + char16_t(0xDBFF), "a\\udbff"},
        {std::u16string(1, char16_t(0xDC00)) + char16_t(0xD800), "\\udc00\\ud800"},  // a pair in the wrong order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string narrow;
        EXPECT_FALSE(utf16_to_utf8(c.utf16.data(), c.utf16.size(), &narrow));
        EXPECT_EQ(narrow, c.shown);
    }
}

}  // namespace
