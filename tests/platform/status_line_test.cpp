// The status line without a terminal: its texts for a given state, width and
// time, and when it is drawn, erased and ended, on a clock the test sets.
#include "platform/status_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ProgressState walk_state()
{
    ProgressState state;
    state.phase = PROGRESS_WALK;
    state.where = "photos/2019";
    state.files = 53387;
    state.bytes = 35123456;
    state.duplicates = 1234;
    state.start_ms = 10000;
    return state;
}

TEST(StatusLine, TextFitsTheWidthAndShowsTheEndOfTheDirectory)
{
    ProgressState state = walk_state();
    // No rate in the first half second, whose figure would mean nothing.
    EXPECT_EQ(status_text(state, 10400, 80), "53,387 files, 35.1 MB, 1,234 duplicates: photos/2019");
    EXPECT_EQ(status_text(state, 12000, 80), "53,387 files, 35.1 MB, 17.6 MB/s, 1,234 duplicates: photos/2019");
    // One column short of the width, the directory cut from its start.
    std::string narrow = status_text(state, 12000, 60);
    EXPECT_EQ(narrow, "53,387 files, 35.1 MB, 17.6 MB/s, 1,234 duplicates: ...2019");
    EXPECT_EQ(terminal_columns(narrow), 59u);
    // No room for the directory at all: the counts alone, cut to fit.
    EXPECT_EQ(status_text(state, 12000, 55), "53,387 files, 35.1 MB, 17.6 MB/s, 1,234 duplicates: ");
    EXPECT_EQ(status_text(state, 12000, 21), "53,387 files, 35.1 M");
    EXPECT_EQ(status_text(state, 12000, 0), "");
    // A name is shown escaped and cut between whole characters: a wide
    // character takes two columns.
    state.where = "a\x1b]0;title\x07/\xe6\x97\xa5\xe6\x9c\xac";
    EXPECT_EQ(status_text(state, 12000, 80),
              "53,387 files, 35.1 MB, 17.6 MB/s, 1,234 duplicates: a\\e]0;title\\x07/\xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(status_text(state, 12000, 58), "53,387 files, 35.1 MB, 17.6 MB/s, 1,234 duplicates: ...\xe6\x9c\xac");
    EXPECT_EQ(status_text(state, 12000, 57), "53,387 files, 35.1 MB, 17.6 MB/s, 1,234 duplicates: ...");
    // Loading and saving a catalogue count its records.
    ProgressState load;
    load.phase = PROGRESS_LOAD;
    load.where = "current.db";
    load.records = 1234567;
    EXPECT_EQ(status_text(load, 0, 80), "loading current.db: 1,234,567 records");
    load.phase = PROGRESS_SAVE;
    EXPECT_EQ(status_text(load, 0, 20), "saving current.db: ");
}

TEST(StatusLine, SummaryNamesTheLogAndTheDigestCacheWhenThereIsOne)
{
    ProgressState state = walk_state();
    state.deleted = 12;
    state.duplicate_bytes = 1600000000;
    state.freed_bytes = 999;
    EXPECT_EQ(summary_text(state, 13456, "current.log"),
              "53,387 files, 35.1 MB in 3.5 s: 1,234 duplicates, 1.6 GB; 999 B freed, 12 deleted; "
              "details in current.log\n");
    state.cache_used = true;
    state.from_cache = 53000;
    EXPECT_EQ(summary_text(state, 13456, "new\nlog"),
              "53,387 files, 35.1 MB in 3.5 s (387 read, 53,000 from the digest cache): 1,234 duplicates, 1.6 GB; "
              "999 B freed, 12 deleted; details in new\\nlog\n");
}

TEST(StatusLine, DrawnEvery100MsNeverOverAMessageAndEndedWithTheSummary)
{
    StatusLine line;
    // Nothing to show before a phase begins.
    EXPECT_TRUE(status_line_due(&line, 5000));
    EXPECT_EQ(status_line_draw(&line, 5000, 80), "");
    EXPECT_FALSE(status_line_erase(&line));

    status_line_begin(&line, PROGRESS_LOAD, "current.db", 5000);
    line.state.records = 7;
    EXPECT_EQ(status_line_draw(&line, 5000, 80), "loading current.db: 7 records");
    EXPECT_FALSE(status_line_due(&line, 5099));
    EXPECT_TRUE(status_line_due(&line, 5100));
    // A new phase is drawn at once, and a walk's time starts with it.
    status_line_begin(&line, PROGRESS_WALK, "tree", 5050);
    EXPECT_EQ(line.state.records, 0u);
    EXPECT_EQ(line.state.start_ms, 5050u);
    EXPECT_TRUE(status_line_due(&line, 5051));
    line.state.files = 3;
    EXPECT_EQ(status_line_draw(&line, 5051, 80), "3 files, 0 B, 0 duplicates: tree");
    status_line_begin(&line, PROGRESS_WALK, "tree/sub", 5300);
    EXPECT_EQ(line.state.start_ms, 5050u);  // the same walk, one level down

    // A message erases the line; one without its line break yet keeps it off.
    EXPECT_TRUE(status_line_erase(&line));
    EXPECT_FALSE(status_line_erase(&line));
    status_line_written(&line, "waiting for another run", 23);
    EXPECT_EQ(status_line_draw(&line, 5400, 80), "");
    status_line_written(&line, "", 0);
    EXPECT_EQ(status_line_draw(&line, 5400, 80), "");
    EXPECT_TRUE(status_line_due(&line, 5400));  // not drawn, so tried again at the next tick
    status_line_written(&line, "...\n", 4);
    EXPECT_EQ(status_line_draw(&line, 5400, 80), "3 files, 0 B, 0 duplicates: tree/sub");

    // The end of a walk gives its summary once; a catalogue saved after it
    // ends with none, and the line starts afresh.
    EXPECT_EQ(status_line_end(&line, 6050, "current.log"),
              "3 files, 0 B in 1.0 s: 0 duplicates, 0 B; 0 B freed, 0 deleted; details in current.log\n");
    EXPECT_EQ(line.state.phase, PROGRESS_NONE);
    EXPECT_EQ(status_line_draw(&line, 7000, 80), "");
    status_line_begin(&line, PROGRESS_SAVE, "current.db", 7000);
    EXPECT_EQ(line.state.start_ms, 0u);
    status_line_written(&line, "half", 4);
    EXPECT_EQ(status_line_end(&line, 7100, nullptr), "");
    EXPECT_FALSE(line.mid_line);
    EXPECT_EQ(status_line_end(&line, 7200, "current.log"), "");  // no walk to sum up
}

}  // namespace
