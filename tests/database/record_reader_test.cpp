/*
 * Checks the record reader against a table of edge cases and against a reference scan built on
 * fscanf, comparing the records found and whether the file was judged corrupt. The fuzz tests
 * build well-formed databases and then damage them with bytes that steer the scan, or write random
 * bytes, and the two scans must agree on each file. A multi-megabyte test makes records and runs
 * of white space cross the reader's buffer refills. The last test covers rewinding and opening a
 * missing file.
 */
#include "database_test_support.h"

#include <random>

namespace {

// Two 32-character digests, the longest digest text a record holds whole according to the table
// below.
const std::string D1 = "0123456789abcdef0123456789abcdef";
const std::string D2 = "fedcba9876543210fedcba9876543210";

using Records = std::vector<std::pair<std::string, std::string>>;

// Each case gives the file content, the records both scans must return in order, and whether the
// scan ends as corrupt. Per the table, a path holds at most 1023 characters and a digest at most
// 32. White space between records is skipped, except before the first record. An empty path or
// digest, a missing star, a leading nul byte, or a file with no record makes the scan corrupt
// after the records before it.
const struct ReaderCase {
    const char* name;
    std::string content;
    Records records;
    bool corrupt;
} reader_cases[] = {
    {"empty file", "", {}, true},
    {"one record", "a/b*" + D1 + "\n", {{"a/b", D1}}, false},
    {"no final line break", "a*" + D1 + "\nb*" + D2, {{"a", D1}, {"b", D2}}, false},
    {"short digest at the end", "a*12", {{"a", "12"}}, false},
    {"blank lines only", "\n\n \n", {}, true},
    {"white space before the first record joins its path", "\n  a*" + D1 + "\n", {{"\n  a", D1}}, false},
    {"any white space between records", "a*" + D1 + "\n\n \t\r\n\v\f b*" + D2 + "\n \n",
     {{"a", D1}, {"b", D2}}, false},
    {"crlf line ends", "a*" + D1 + "\r\nb*12\r\n", {{"a", D1}, {"b", "12\r"}}, false},
    {"1023-character path", std::string(1023, 'p') + "*" + D1 + "\n", {{std::string(1023, 'p'), D1}}, false},
    {"1024-character path", "a*" + D1 + "\n" + std::string(1024, 'p') + "*" + D1 + "\n", {{"a", D1}}, true},
    {"digest longer than 32 starts the next path", "a*" + D1 + "xyz\nb*" + D2 + "\n",
     {{"a", D1}, {"xyz\nb", D2}}, false},
    {"long digest that leaves no record", "a*" + D1 + "xyz\n", {{"a", D1}}, true},
    {"empty digest", "a*\nb*" + D1 + "\n", {}, true},
    {"empty path", "*" + D1 + "\n", {}, true},
    {"no star", "a*" + D1 + "\nplain line\n", {{"a", D1}}, true},
    {"two stars", "a**x\n", {{"a", "*x"}}, false},
    {"capitals and blanks kept", "a*ABC def\n", {{"a", "ABC def"}}, false},
    {"path with inner line break", "a\nb*" + D1 + "\n", {{"a\nb", D1}}, false},
    {"nul bytes end the texts", std::string("a\0b*d\0e\n", 8), {{"a", "d"}}, false},
    {"nul byte first in a path", "a*" + D1 + "\n" + std::string("\0b*", 3) + D2 + "\n", {{"a", D1}}, true},
    {"nul byte first in a digest", "a*" + D1 + "\n" + std::string("b*\0", 3) + D2 + "\n", {{"a", D1}}, true},
    {"white space after the last record", "a*" + D1 + "\n\n\n   \t", {{"a", D1}}, false},
};

}  // namespace

class RecordReaderTest : public DatabaseDirTest {};

TEST_F(RecordReaderTest, CasesMatchTheTableAndTheCLibrary)
{
    for (const auto& c : reader_cases) {
        SCOPED_TRACE(c.name);
        write_file(path("t.db"), c.content);
        // Both the reader and the C library reference must match the same row, so the table also
        // pins down the reference.
        ScanOutcome expected{c.records, c.corrupt};
        EXPECT_EQ(scan_with_reader(path("t.db")), expected);
        EXPECT_EQ(scan_with_fscanf(path("t.db")), expected);
    }
}

namespace {

// Bytes that steer the scan: field ends, white space, terminators, capitals.
char tricky_byte(std::mt19937& random)
{
    // '*' and '\n' appear twice, so each has 2 chances in 15 against 1 in 15 for every other byte.
    static const char bytes[] = {'*', '*', '\n', '\n', ' ', '\t', '\r', '\v', '\f', '\0', 'A', 'f', '0', 'x', '/'};
    return bytes[random() % sizeof bytes];
}

std::string random_digest(std::mt19937& random)
{
    static const char hex[] = "0123456789abcdef";
    std::string digest;
    for (int i = 0; i < 32; ++i)
        digest += hex[random() % 16];
    return digest;
}

// A well-formed database, with paths of the given lengths.
std::string make_database(std::mt19937& random, int records, size_t min_path, size_t max_path)
{
    std::string content;
    for (int i = 0; i < records; ++i) {
        // The length is uniform over min_path..max_path; with 1 and 1100 that is 1100 values, some
        // past the 1023-character path limit.
        size_t length = min_path + random() % (max_path - min_path + 1);
        std::string path;
        for (size_t k = 0; k < length; ++k)
            path += static_cast<char>('a' + random() % 26);
        content += path + "*" + random_digest(random) + "\n";
    }
    return content;
}

void mutate(std::mt19937& random, std::string* content, int mutations)
{
    for (int m = 0; m < mutations; ++m) {
        // An empty string takes only insertions, at position 0; erasing and replacing are skipped
        // for it.
        size_t at = content->empty() ? 0 : random() % content->size();
        switch (random() % 4) {
        case 0:
            content->insert(at, 1, tricky_byte(random));
            break;
        case 1:
            if (!content->empty())
                content->erase(at, 1 + random() % 40);
            break;
        case 2:
            if (!content->empty())
                (*content)[at] = tricky_byte(random);
            break;
        default:
            // Runs of 1 to 1100 'y' or blanks can push a path past 1023 characters or make long
            // stretches of white space.
            content->insert(at, std::string(1 + random() % 1100, random() % 2 ? 'y' : ' '));
            break;
        }
    }
}

}  // namespace

TEST_F(RecordReaderTest, AgreesWithTheCLibraryOnMutatedFiles)
{
    std::mt19937 random(20261213);
    for (int round = 0; round < 400; ++round) {
        // Up to 30 records per file; with paths up to 1100 long, some files are corrupt before any
        // mutation.
        std::string content = make_database(random, 1 + static_cast<int>(random() % 30), 1, 1100);
        mutate(random, &content, 1 + static_cast<int>(random() % 4));
        // Every fifth round cuts the file at a random length from 0 to its whole size, so records
        // also end in the middle of a field.
        if (round % 5 == 0)
            content.resize(random() % (content.size() + 1));
        write_file(path("m.db"), content);
        ScanOutcome reference = scan_with_fscanf(path("m.db"));
        ASSERT_EQ(scan_with_reader(path("m.db")), reference) << "round " << round;
    }
}

TEST_F(RecordReaderTest, AgreesWithTheCLibraryOnRandomBytes)
{
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        std::string content;
        size_t length = random() % 200;
        for (size_t i = 0; i < length; ++i)
            content += random() % 3 ? tricky_byte(random) : static_cast<char>('a' + random() % 3);
        write_file(path("r.db"), content);
        ASSERT_EQ(scan_with_reader(path("r.db")), scan_with_fscanf(path("r.db"))) << "round " << round;
    }
}

TEST_F(RecordReaderTest, RecordsAcrossBufferRefillsAndLongWhiteSpace)
{
    // Several megabytes, so that records, long paths and runs of white space
    // longer than the read buffer straddle its refills at many offsets.
    std::mt19937 random(4242);
    for (int round = 0; round < 3; ++round) {
        std::string content = make_database(random, 3000, 900, 1023);
        // Inserted just after the first line break past a third of the content, so the 1.5 MiB run
        // of line breaks sits between two records.
        content.insert(content.find('\n', content.size() / 3) + 1, std::string(1536 * 1024, '\n'));
        content += make_database(random, 3000, 1, 200);
        // Round 1 damages the long file, so the corrupt stop can land after many records and
        // refills.
        if (round == 1)
            mutate(random, &content, 2);
        if (round == 2)
            content += std::string(1100, 'q');  // an unterminated last path
        write_file(path("big.db"), content);
        ScanOutcome reference = scan_with_fscanf(path("big.db"));
        // More than 100 reference records guards against the two scans agreeing only because both
        // stopped early.
        EXPECT_GT(reference.records.size(), 100u);
        ASSERT_EQ(scan_with_reader(path("big.db")), reference) << "round " << round;
    }
}

TEST_F(RecordReaderTest, RewindStartsAgainAndMissingFileFails)
{
    write_file(path("w.db"), "a*" + D1 + "\nb*" + D2 + "\n");
    RecordReader reader;
    ASSERT_EQ(record_reader_open(&reader, path("w.db").c_str()), 0);
    DatabaseRecord record;
    ASSERT_EQ(record_reader_next(&reader, &record), RECORD_READ);
    ASSERT_EQ(record_reader_next(&reader, &record), RECORD_READ);
    EXPECT_STREQ(record.path, "b");
    // Rewinding after the last record must hand back the first record again, both its path and its
    // digest.
    ASSERT_EQ(record_reader_rewind(&reader), 0);
    ASSERT_EQ(record_reader_next(&reader, &record), RECORD_READ);
    EXPECT_STREQ(record.path, "a");
    EXPECT_EQ(record.digest_text, D1);
    record_reader_close(&reader);

    // A missing file gives the errno value itself; the test calls close after the failed open as
    // well.
    EXPECT_EQ(record_reader_open(&reader, path("missing.db").c_str()), ENOENT);
    record_reader_close(&reader);
}
