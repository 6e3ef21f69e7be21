/*
 * Tests of load_database. It reads "<name>.db", whose lines have the form path*hex-digest, and
 * builds a DigestIndex. Records are numbered in file order, and only the first record of a digest
 * is kept. It prints the line count on stdout and warns on stderr at the first bad line, then
 * stops loading. A missing file and an overlong name end the process with code 255. The load
 * helper captures both streams so that each test can compare them exactly.
 */
#include "database_test_support.h"

#include <cstring>

namespace {

// D1 sorts below D3 and D2 above it, which gives the tree its shape.
const std::string D1 = "0123456789abcdef0123456789abcdef";
const std::string D2 = "fedcba9876543210fedcba9876543210";
const std::string D3 = "77777777777777777777777777777777";

struct LoadRun {
    LoadResult result;
    std::string out;
    std::string err;
};

LoadRun load(const std::string& name, DigestIndex* index)
{
    LoadRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.result = load_database(name.c_str(), index);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// count records with distinct digests, their paths numbered from 0.
std::string many_records(int count)
{
    std::string records;
    char text[33];
    for (int i = 0; i < count; ++i) {
        Digest digest;
        // 37 is odd, so i * 37 mod 256 differs for every i below 256, and the 40 digests stay
        // distinct. The paths are "0r", "1r", and so on.
        digest.bytes[7] = static_cast<unsigned char>(i * 37);
        digest_to_hex(digest, text);
        records += std::to_string(i) + "r*" + text + "\n";
    }
    return records;
}

}  // namespace

class LoadDatabaseTest : public DatabaseDirTest {};

TEST_F(LoadDatabaseTest, RecordsInFileOrderAndKeepsTheFirstOfADigest)
{
    // Four lines, with "again" repeating m's digest. All 4 are counted as records, but the index
    // holds 3 nodes.
    write_file(path("cur.db"), "m*" + D3 + "\nlow*" + D1 + "\nhigh*" + D2 + "\nagain*" + D3 + "\n");
    DigestIndex index;
    LoadRun run = load(path("cur"), &index);
    EXPECT_EQ(run.out, "Loading database, please wait...\n4 lines in database\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.result.records, 4);
    EXPECT_FALSE(run.result.corrupt);
    ASSERT_EQ(index.count, 3u);
    ASSERT_NE(index.root, nullptr);
    EXPECT_STREQ(index.root->path, "m");
    EXPECT_STREQ(index_node(&index, 1)->path, "low");
    EXPECT_STREQ(index_node(&index, 2)->path, "high");
    // The repeated digest finds the first record, m; the later line does not replace its path.
    const DigestNode* again = index_find(&index, hex_to_digest(D3.c_str()));
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->path, "m");
    char text[33];
    digest_to_hex(index_node(&index, 2)->digest, text);
    EXPECT_EQ(text, D2);
    // The tree the file describes: "m" at the root, "low" below, "high" above.
    uint32_t order[3];
    ASSERT_TRUE(index_preorder(&index, order));
    EXPECT_EQ(order[0], 0u);
    EXPECT_EQ(order[1], 1u);
    EXPECT_EQ(order[2], 2u);
    index_release(&index);
}

TEST_F(LoadDatabaseTest, CorruptRecordsStopLoadingWithTheirLine)
{
    const struct {
        const char* name;
        std::string content;
        // records is both the line number in the warning and the number of records loaded before
        // the bad line.
        int records;
    } cases[] = {
        {"empty file", "", 0},
        {"blank lines", "\n\n\n", 0},
        {"third record has no star before the end", "b*" + D2 + "\na*" + D1 + "\nno star here\n", 2},
        {"path of 1024 characters", "b*" + D2 + "\n" + std::string(1024, 'p') + "*" + D1 + "\n", 1},
        {"many records, then no star", many_records(40) + "no star here\n", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("c.db"), c.content);
        DigestIndex index;
        LoadRun run = load(path("c"), &index);
        EXPECT_EQ(run.err, "uh? The database seems corrupt (line " + std::to_string(c.records) +
                               "), don't expect reliable results\n");
        EXPECT_EQ(run.out, "Loading database, please wait...\n" + std::to_string(c.records) + " lines in database\n");
        EXPECT_EQ(run.result.records, c.records);
        EXPECT_TRUE(run.result.corrupt);
        // The root is null exactly when no record was loaded.
        EXPECT_EQ(index.root == nullptr, c.records == 0);
        EXPECT_EQ(index.count, static_cast<uint32_t>(c.records));
        // Every record read before the bad one is recorded, in file order.
        for (uint32_t n = 0; n < index.count && c.records > 2; ++n)
            EXPECT_EQ(index_node(&index, n)->path, std::to_string(n) + "r") << n;
        index_release(&index);
    }
}

TEST_F(LoadDatabaseTest, CapitalsDecodeAsZeroHalfBytes)
{
    // Upper-case hex letters give zero half-bytes rather than a corrupt line, so with the digits 0
    // every byte here decodes to 0, and nothing is written to stderr.
    write_file(path("cap.db"), "x*FF00000000000000000000000000000A\n");
    DigestIndex index;
    LoadRun run = load(path("cap"), &index);
    EXPECT_EQ(run.err, "");
    ASSERT_NE(index.root, nullptr);
    for (unsigned char byte : index.root->digest.bytes)
        EXPECT_EQ(byte, 0);
    index_release(&index);
}

using LoadDatabaseDeathTest = LoadDatabaseTest;

TEST_F(LoadDatabaseDeathTest, MissingFileAndLongNameEndTheProcess)
{
    DigestIndex index;
    // ".db" is appended to the name; the process exits with 255 and the message names the file and
    // the reason.
    EXPECT_EXIT(load_database(path("missing").c_str(), &index), testing::ExitedWithCode(255),
                "^" + regex_quoted("cannot open the database file " + path("missing.db") + ": " + reason(CODE_NO_FILE)) +
                    "\n$");
    // 1021 characters are rejected before any open is tried.
    std::string long_name(1021, 'n');
    EXPECT_EXIT(load_database(long_name.c_str(), &index), testing::ExitedWithCode(255),
                "^What the hell\\?!\\? That db name is TOO MUCH LONG\n$");
    // 1020 characters are allowed; the file then simply does not exist.
    std::string longest(1020, 'n');
    // No "$" at the end of the pattern, because a code follows "error 0x".
    EXPECT_EXIT(load_database(longest.c_str(), &index), testing::ExitedWithCode(255),
                "^" + regex_quoted("cannot open the database file " + longest + ".db: error 0x"));
}
