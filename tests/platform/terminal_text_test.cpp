// Names shown on a terminal: nothing in them may drive it, and the status
// line measures them by the columns their escaped form takes.
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalText, ControlsAndBytesThatAreNotUtf8AreEscaped)
{
    // Controls, DEL, backslash and bytes that are not valid UTF-8 become escapes, while valid
    // printable characters pass unchanged; a C1 control written as valid UTF-8 is still escaped
    // byte by byte.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"\x1b]0;TITLE\x07" "empty", "\\e]0;TITLE\\x07empty"},
        {"\x1b[2J\x1b[Hcleared", "\\e[2J\\e[Hcleared"},
        {"new\nline\ttab\rcr", "new\\nline\\ttab\\rcr"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"del\x7f", "del\\x7f"},
        {"csi\x9b" "31m", "csi\\x9b31m"},                  // a lone C1 byte, not UTF-8
        {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},         // U+009B written in UTF-8
        {"\xc2\xa0nbsp \xc3\xa9t\xc3\xa9", "\xc2\xa0nbsp \xc3\xa9t\xc3\xa9"},  // U+00A0 and U+00E9 stay
        {"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"latin1 caf\xe9", "latin1 caf\\xe9"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe6\x97", "cut \\xe6\\x97"},
        {"past max \xf4\x90\x80\x80", "past max \\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(terminal_escape(c.name), c.shown);
    }
}

TEST(TerminalText, ColumnsCountWhatTheTerminalDraws)
{
    // Columns are counted on text already escaped, so "\e[31m" is six plain characters.
    const struct {
        std::string text;
        size_t columns;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\\e[31m", 6},
        {"\xc3\xa9t\xc3\xa9", 3},                   // two bytes, one column
        {"e\xcc\x81", 1},                           // a combining accent takes none
        {"\xe6\x97\xa5\xe6\x9c\xac", 4},            // wide characters take two
        {"\xf0\x9f\x98\x80!", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(terminal_columns(c.text), c.columns);
    }
}

TEST(TerminalText, CutsKeepWholeCharacters)
{
    const std::string wide = "ab\xe6\x97\xa5\xe6\x9c\xac" "cd";  // 2 + 4 + 2 columns
    // terminal_tail keeps the longest end of the text that fits; here all 8 columns fit.
    EXPECT_EQ(terminal_tail(wide, 8), wide);
    EXPECT_EQ(terminal_tail(wide, 5), "\xe6\x9c\xac" "cd");  // never half a wide character
    // With 4 columns "cd" takes 2 and the last wide character 2, exactly full.
    EXPECT_EQ(terminal_tail(wide, 4), "\xe6\x9c\xac" "cd");
    // With 3 columns "cd" takes 2 and the next wide character would make 4, so it stays out.
    EXPECT_EQ(terminal_tail(wide, 3), "cd");
    EXPECT_EQ(terminal_tail("xe\xcc\x81", 1), "e\xcc\x81");  // the accent stays with its letter
    // "ab" takes 2 columns, and the first wide character would make 4, past the 3 allowed.
    EXPECT_EQ(terminal_head(wide, 3), "ab");
    EXPECT_EQ(terminal_head(wide, 4), "ab\xe6\x97\xa5");
    EXPECT_EQ(terminal_head(wide, 0), "");
    // The first é is two bytes but one column, so two columns hold é and t.
    EXPECT_EQ(terminal_head("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
}

TEST(TerminalText, CountsAndSizes)
{
    // Counts are grouped in threes with commas.
    EXPECT_EQ(count_text(0), "0");
    EXPECT_EQ(count_text(999), "999");
    EXPECT_EQ(count_text(53387), "53,387");
    EXPECT_EQ(count_text(1234567), "1,234,567");
    const struct {
        double bytes;
        const char* text;
    } sizes[] = {
        {0, "0 B"}, {999, "999 B"}, {1000, "1.0 kB"}, {35123456, "35.1 MB"}, {99960000, "100 MB"},
        {714000000, "714 MB"}, {1.6e9, "1.6 GB"},
    };
    // Sizes step by 1000 with one decimal below 100 of a unit and none from 100 up: 99960000 is
    // 99.96 MB, which rounds to 100 and so loses its decimal; plain bytes get none.
    for (const auto& s : sizes)
        EXPECT_EQ(bytes_text(s.bytes), s.text) << s.bytes;
}

TEST(ErrorReason, CodeInHexadecimalAndTheSystemsDescription)
{
    // Error 2 is the code the non-Windows check below expects to mean a missing file; its
    // description must end with no period or line break because error_reason puts it inside
    // parentheses.
    std::string description = platform_error_description(2);
    EXPECT_FALSE(description.empty());
    EXPECT_NE(description.back(), '.');
    EXPECT_NE(description.back(), '\n');
    EXPECT_EQ(error_reason(2), "error 0x2 (" + description + ")");
    // A given name goes before the description with a colon, and the code is shown in hexadecimal,
    // 0x1c being 28.
    EXPECT_EQ(error_reason(0x1c, "photoz"), "error 0x1c (photoz: " + platform_error_description(0x1c) + ")");
#ifndef _WIN32
    EXPECT_EQ(description, "No such file or directory");
#endif
}

}  // namespace
