/*
 * Checks platform_remove_stale_writes, which deletes the temporary files an unfinished replacing
 * write of one target left beside it. The tests show which names count: the target's name, ".tmp"
 * and exactly six letters or digits, with case ignored on Windows only; directories, links, other
 * targets' files and a temporary file another writer still holds are left. They also show that a
 * target reached through a symbolic link is cleaned in the directory of the file the link names,
 * that a write begun by platform_begin_write survives the cleanup and can still commit, and that a
 * temporary name cut to fit the 255-character limit is still recognised.
 */
#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

namespace {

// Each test gets its own temporary directory, removed with all it holds when the test ends.
class StaleWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-stale");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { tree_remove(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(StaleWriteTest, OnlyTheTargetsOwnTemporaryFilesGo)
{
    file_write(path("cat.db"), "records\n");
    file_write(path("keep.txt"), "keep\n");
    const struct {
        const char* name;
        bool removed_posix;
        bool removed_windows;
    } cases[] = {
        {"cat.db.tmpAbC123", true, true},
        {"cat.db.tmp000000", true, true},
        {"cat.db.tmpzzzzzz", true, true},
        {"cat.db.tmpAbC12", false, false},     // five characters
        {"cat.db.tmpAbC1234", false, false},   // seven
        {"cat.db.tmpAb-123", false, false},    // not a letter or digit
        {"cat.db.tmp", false, false},
        {"cat.dbXtmpAbC123", false, false},
        {"cat.old.tmpAbC123", false, false},   // another target's
        {"xcat.db.tmpAbC123", false, false},
        {"cat.db.TMPAbC123", false, true},     // on Windows the first file again: names ignore case
        {"cat.db", false, false},
    };
    for (const auto& c : cases) {
        // cat.db already holds records and is in the table only to check that it survives, so it
        // is not overwritten.
        if (std::string(c.name) != "cat.db")
            file_write(path(c.name), "a write that never ended");
    }
    // Neither a directory nor a link in a temporary file's place is touched.
    ASSERT_EQ(dir_make(path("cat.db.tmpDirDir")), 0);
    // The link points at keep.txt, so if the cleanup followed it keep.txt would go, which the last
    // check of the test rules out.
    if (SYMBOLIC_LINKS) {
        ASSERT_EQ(symlink("keep.txt", path("cat.db.tmpLnkLnk").c_str()), 0);
    }

    EXPECT_EQ(platform_remove_stale_writes(path("cat.db").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An entry counts as removed once it no longer exists; the upper-case TMP name goes only
        // on Windows, where it names the same kind of file.
        EXPECT_EQ(!entry_exists(path(c.name)), WINDOWS ? c.removed_windows : c.removed_posix);
    }
    EXPECT_TRUE(entry_exists(path("cat.db.tmpDirDir")));
    EXPECT_EQ(entry_exists(path("cat.db.tmpLnkLnk")), SYMBOLIC_LINKS);
    EXPECT_EQ(file_read(path("keep.txt")), "keep\n");
}

TEST_F(StaleWriteTest, WriteInProgressStaysAndLinkedTargetIsCleanedWhereItLives)
{
    if (!SYMBOLIC_LINKS)
        GTEST_SKIP() << "the tests make no symbolic links on Windows";
    ASSERT_EQ(dir_make(path("store")), 0);
    file_write(path("store/real.db"), "records\n");
    ASSERT_EQ(symlink("store/real.db", path("link.db").c_str()), 0);
    file_write(path("store/real.db.tmpOld111"), "stale");
    file_write(path("link.db.tmpOld222"), "not the target's");
    PendingWrite write;
    // Begun through the link, the write makes its temporary file in store beside real.db and keeps
    // it open while the cleanup runs.
    ASSERT_EQ(platform_begin_write(path("link.db").c_str(), &write), 0);
    // The cleanup works in store: real.db's old temporary file goes, the pending write's own
    // stays, and link.db.tmpOld222 beside the link is not the target's.
    EXPECT_EQ(platform_remove_stale_writes(path("link.db").c_str()), 0);
    EXPECT_EQ(directory_names(path("store")),
              (std::vector<std::string>{"real.db", write.temp.substr(write.temp.rfind('/') + 1)}));
    EXPECT_EQ(file_read(path("link.db.tmpOld222")), "not the target's");
    const char bytes[] = "new records\n";
    ASSERT_EQ(platform_write(&write, bytes, sizeof bytes - 1), 0);
    // The commit still succeeds, so the cleanup left the pending temporary file in place.
    ASSERT_EQ(platform_commit_write(&write), 0);
    EXPECT_EQ(file_read(path("store/real.db")), "new records\n");
}

TEST_F(StaleWriteTest, NameCutShortIsCleanedToo)
{
    // As long as a name may be: its temporary file's name is cut to fit.
    std::string target = std::string(251, 'n') + ".db";
    file_write(path(target), "records\n");
    PendingWrite write;
    // A 254-character target, ".tmp" and six characters would make 264 characters, so the
    // temporary name is cut to 255; the write is begun only to learn that name and then abandoned.
    ASSERT_EQ(platform_begin_write(path(target).c_str(), &write), 0);
    std::string made = write.temp.substr(write.temp.rfind('/') + 1);
    platform_abandon_write(&write);
    ASSERT_EQ(made.size(), 255u);
    // Keeps the made name's first 249 characters and swaps only its last six, the form another cut
    // temporary file of this target would have.
    std::string stale = made.substr(0, made.size() - 6) + "Stale1";
    std::string other = std::string(244, 'n') + ".tmpStale1";  // cut one shorter: not the target's
    file_write(path(stale), "stale");
    file_write(path(other), "not the target's");
    EXPECT_EQ(platform_remove_stale_writes(path(target).c_str()), 0);
    EXPECT_EQ(directory_names(dir_), (std::vector<std::string>{other, target}));
}

}  // namespace

namespace {

// A temporary file another writer still holds (one that reached the database
// by another name, so under another lock) is not stale: removing it would
// fail that writer's save.
TEST_F(StaleWriteTest, TemporaryFileHeldByAnotherWriterStays)
{
    file_write(path("cat.db"), "records\n");
    // Both names fit the pattern of the target's temporary files, so only the hold on one of them
    // decides which goes.
    file_write(path("cat.db.tmpDead11"), "a write that never ended");
    file_write(path("cat.db.tmpLive22"), "");
#ifdef _WIN32
    // The mark another run's write puts on its file.
    struct OpenFile held;
    ASSERT_EQ(platform_open_write_in_place(path("cat.db.tmpLive22").c_str(), &held), 0);
    EXPECT_EQ(platform_remove_stale_writes(path("cat.db").c_str()), 0);
    platform_close(&held);
#else
    int held = open(path("cat.db.tmpLive22").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A shared, non-blocking lock on the open file stands for the other writer's hold on it.
    ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(platform_remove_stale_writes(path("cat.db").c_str()), 0);
    // The hold is dropped only after the cleanup call; the listing then shows that only the dead
    // file went.
    close(held);
#endif
    EXPECT_EQ(directory_names(dir_), (std::vector<std::string>{"cat.db", "cat.db.tmpLive22"}));
}

}  // namespace
