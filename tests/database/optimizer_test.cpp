/*
 * Drives optimize_database through its outcomes and checks the rewritten database byte for byte,
 * together with the .old backup and the captured output. Records are lines of path, star and
 * digest text. On success the expected order puts the sorted record at index n/2 first, then the
 * middles of the ranges of three or more on each side, level by level, then every range of two
 * whole, then every single record. The failure cases check that the backup is taken before the
 * input is checked, so the .db and .old files both hold the input unchanged.
 */
#include "database_test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <random>

namespace {

struct OptimizeRun {
    bool done = false;
    std::string out;
    std::string err;
};

// Starts capturing both streams before the call and collects them right after it, so every test
// can compare the exact messages optimize_database prints.
OptimizeRun optimize(const std::string& name)
{
    OptimizeRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.done = optimize_database(name.c_str());
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

// The digest text of the k-th record in sorted order (k from 1).
std::string digest_number(int k)
{
    // Zero-padded to 32 hex digits, so text order equals numeric order: 10 gives ...0a, which
    // sorts after ...09 because '9' precedes 'a'; the 33rd byte holds the terminator.
    char text[33];
    snprintf(text, sizeof text, "%032x", k);
    return text;
}

// The full output of a run that succeeds, with the record count in its second line; for example, 3
// gives "3 lines in database, seems ok".
std::string success_output(int records)
{
    return "Checking database...\n" + std::to_string(records) +
           " lines in database, seems ok\nBuilding tables...\nOptimizing and saving database...\nwork done\n";
}

}  // namespace

class OptimizerTest : public DatabaseDirTest {};

TEST_F(OptimizerTest, WritesTheSortedRecordsMiddleFirst)
{
    // Traced for 12 records: index 6 gives 7; its sides 1..6 and 8..12 give 4 and 10; the range
    // 1..3 gives 2; then the twos 5-6, 8-9 and 11-12; then the ones 1 and 3.
    const struct {
        int records;
        std::vector<int> order;  // sorted positions, from 1, in the order written
    } cases[] = {
        {1, {1}},
        {2, {1, 2}},
        {3, {2, 1, 3}},
        {4, {3, 1, 2, 4}},
        {5, {3, 1, 2, 4, 5}},
        {6, {4, 2, 5, 6, 1, 3}},
        {7, {4, 2, 6, 1, 3, 5, 7}},
        {12, {7, 4, 10, 2, 5, 6, 8, 9, 11, 12, 1, 3}},
    };
    // A fixed seed keeps the shuffled input, and with it any failure, the same on every run.
    std::mt19937 random(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        std::vector<int> file_order(static_cast<size_t>(c.records));
        for (int k = 0; k < c.records; ++k)
            file_order[static_cast<size_t>(k)] = k + 1;
        // Shuffling the input makes the written order depend only on the sort, not on the order in
        // the file.
        std::shuffle(file_order.begin(), file_order.end(), random);
        std::string content;
        for (int k : file_order)
            content += "dir/f" + std::to_string(k) + "*" + digest_number(k) + "\n";
        write_file(path("o.db"), content);

        OptimizeRun run = optimize(path("o"));
        EXPECT_TRUE(run.done);
        EXPECT_EQ(run.out, success_output(c.records));
        EXPECT_EQ(run.err, "");
        std::string expected;
        for (int k : c.order)
            expected += "dir/f" + std::to_string(k) + "*" + digest_number(k) + "\n";
        EXPECT_EQ(read_file(path("o.db")), expected);
        // The backup must hold the input exactly as it was before the rewrite.
        EXPECT_EQ(read_file(path("o.old")), content);
    }
}

TEST_F(OptimizerTest, OrdersByDigestTextAndKeepsEqualDigests)
{
    // Texts as the file holds them: short, capitals, sharing long prefixes,
    // and one digest twice. Sorted as texts: 00000000a, 00000000ab, 00000000x,
    // 5, 5, A, ab, b.
    write_file(path("t.db"),
               "p-b*b\np-5x*5\np-A*A\np-x*00000000x\np-ab*ab\np-a*00000000a\np-5y*5\np-ab2*00000000ab\n");
    OptimizeRun run = optimize(path("t"));
    ASSERT_TRUE(run.done) << run.err;
    std::string written = read_file(path("t.db"));
    // Eight records: the fifth, then the middles of the first four and the
    // last three, then the ranges of two and one left.
    const char* digests[] = {"5", "00000000x", "ab", "00000000a", "00000000ab", "5", "A", "b"};
    // Walks the written lines one by one and takes the digest as the text between the star and the
    // line break; none of the paths here holds a star.
    size_t at = 0;
    std::vector<std::string> fives;
    for (const char* digest : digests) {
        SCOPED_TRACE(digest);
        size_t star = written.find('*', at);
        size_t line_end = written.find('\n', at);
        ASSERT_NE(line_end, std::string::npos);
        EXPECT_EQ(written.substr(star + 1, line_end - star - 1), digest);
        if (std::string(digest) == "5")
            fives.push_back(written.substr(at, star - at));
        at = line_end + 1;
    }
    EXPECT_EQ(at, written.size());
    // The two records with digest 5 may come out in either order, so the test checks only which
    // paths they carry.
    std::sort(fives.begin(), fives.end());
    EXPECT_EQ(fives, (std::vector<std::string>{"p-5x", "p-5y"}));
}

TEST_F(OptimizerTest, FailuresLeaveTheDatabaseAsItWas)
{
    const struct {
        const char* name;
        std::string content;
        std::string err;
        std::string out;
    } cases[] = {
        {"empty", "", "uh? The database seems corrupt (line 0), cannot optimize\n", "Checking database...\n"},
        {"blank lines", "\n\n", "uh? The database seems corrupt (line 0), cannot optimize\n", "Checking database...\n"},
        {"third record corrupt", "a*" + digest_number(2) + "\nb*" + digest_number(1) + "\nbroken\n",
         "uh? The database seems corrupt (line 2), cannot optimize\n", "Checking database...\n"},
    };
    // In the third case the first two records are valid but out of digest order, so the failure
    // comes from checking, not sorting; the reported line, 2, equals the number of good records
    // before the broken one, as 0 does for the empty cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("f.db"), c.content);
        // The old backup is removed so that finding it afterwards proves this run made it.
        remove(path("f.old").c_str());
        OptimizeRun run = optimize(path("f"));
        EXPECT_FALSE(run.done);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(read_file(path("f.db")), c.content);
        EXPECT_EQ(read_file(path("f.old")), c.content);  // the backup was made first
    }

    // A missing database stops at the backup step: nothing goes to stdout and neither file is
    // created.
    OptimizeRun run = optimize(path("missing"));
    EXPECT_FALSE(run.done);
    EXPECT_EQ(run.err, "backup failed: " + reason(CODE_NO_FILE, path("missing.db")) + ": there is no such database\n");
    EXPECT_EQ(run.out, "");
    struct stat st;
    EXPECT_NE(stat(path("missing.db").c_str(), &st), 0);
    EXPECT_NE(stat(path("missing.old").c_str(), &st), 0);
}

TEST_F(OptimizerTest, LeavesOutARecordThatWouldNotReadBack)
{
    // White space before the first record belongs to its path; written
    // anywhere else it would be skipped, so the record is left out.
    std::string content = "\n lead*" + digest_number(1) + "\nb*" + digest_number(2) + "\nc*" + digest_number(3) + "\n";
    write_file(path("w.db"), content);
    OptimizeRun run = optimize(path("w"));
    EXPECT_TRUE(run.done);
    // The message shows the path with its line break and blank as they stand; the other two
    // records are still written and the run counts as done.
    EXPECT_EQ(run.err, "\n lead cannot be stored in the database, left out\n");
    EXPECT_EQ(read_file(path("w.db")), "b*" + digest_number(2) + "\nc*" + digest_number(3) + "\n");
    EXPECT_EQ(read_file(path("w.old")), content);
}
