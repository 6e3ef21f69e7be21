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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("t.db"), first);
#ifdef _WIN32
        // The reader shares only reading with those who come after it; a
        // writer that held the file open before it is shared with, and its
        // writes are what the second pass must notice.
        HANDLE writer = CreateFileW(long_path(path("t.db")).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
#endif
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

#ifdef _WIN32
        DWORD written = 0;
        LARGE_INTEGER start = {};
        ASSERT_TRUE(SetFilePointerEx(writer, start, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(writer, c.second.data(), static_cast<DWORD>(c.second.size()), &written, nullptr));
        ASSERT_TRUE(SetEndOfFile(writer));
        CloseHandle(writer);
#else
        write_file(path("t.db"), c.second);
#endif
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
