#include "database/record_table.h"
#include "database_test_support.h"

#include <cstring>

class RecordTableTest : public DatabaseDirTest {};

// The second pass reads the file anew; whatever changed since the first pass
// must be seen, and no record written past the table's records or bytes.
TEST_F(RecordTableTest, SecondPassSeesAFileThatChanged)
{
    const std::string first = "a/1*aaaa\nb/22*bbbb\nc/333*cccc\n";
    const struct {
        const char* name;
        std::string second;
        PassOutcome outcome;
    } cases[] = {
        {"unchanged", first, PASS_DONE},
        {"one more record", first + "d*dddd\n", PASS_CHANGED},
        {"one record fewer", "a/1*aaaa\nb/22*bbbb\n", PASS_CHANGED},
        {"a longer path", "a/1*aaaa\nb/22*bbbb\nc/3333*cccc\n", PASS_CHANGED},
        {"a shorter path", "a/1*aaaa\nb/2*bbbb\nc/333*cccc\n", PASS_CHANGED},
        {"another digest", "a/1*aaaa\nb/22*bbbc\nc/333*cccc\n", PASS_CHANGED},
        {"records swapped", "b/22*bbbb\na/1*aaaa\nc/333*cccc\n", PASS_CHANGED},
        {"corrupt now", "a/1*aaaa\nbroken\n", PASS_CORRUPT},
    };
#ifdef _WIN32
    GTEST_SKIP() << "the reader shares the file for reading only: on Windows nobody can write it between the passes";
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("t.db"), first);
        RecordReader reader;
        ASSERT_EQ(record_reader_open(&reader, path("t.db").c_str()), 0);
        PassSummary summary;
        ASSERT_EQ(table_measure(&reader, &summary), PASS_DONE);
        EXPECT_EQ(summary.records, 3);
        // Each record: 33 bytes of digest text, the path and its terminator.
        EXPECT_EQ(summary.bytes, (33u + 4u) + (33u + 5u) + (33u + 6u));
        RecordTable table;
        ASSERT_TRUE(table_allocate(&table, summary));
        EXPECT_EQ(table.size, summary.bytes);

        write_file(path("t.db"), c.second);
        ASSERT_EQ(record_reader_rewind(&reader), 0);
        EXPECT_EQ(table_fill(&reader, &table, summary), c.outcome);
        if (c.outcome == PASS_DONE) {
            EXPECT_STREQ(table_slot(&table, 2), "cccc");
            EXPECT_STREQ(table_slot(&table, 2) + DIGEST_SLOT_SIZE, "c/333");
            // The digest's bytes after its terminator are zero: the sort reads them.
            for (size_t i = 4; i < DIGEST_SLOT_SIZE; ++i)
                EXPECT_EQ(table_slot(&table, 0)[i], '\0') << i;
        }
        table_release(&table);
        record_reader_close(&reader);
    }
}
