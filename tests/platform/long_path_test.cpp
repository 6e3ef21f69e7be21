/*
 * Runs the platform layer's file operations where every path is longer than 500 characters: the
 * replacing write, the copy, the in-place log, the lock file, the stale-write cleanup, listing,
 * directory handles and deletes. The fixture builds four 100-character levels under a fresh
 * temporary directory, then a 100-character leaf, and TearDown removes the whole tree from its
 * top. The single test runs its steps in order on the same leaf, each relying on what the steps
 * before it left, so the listing expects exactly three files and the last check needs every one of
 * them deleted.
 */
#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A directory more than 500 characters deep: past the 260 characters of a
// short path on Windows, within the limits of every other system.
class LongPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        top_ = temp_dir_make("tarnsift-long-path");
        ASSERT_FALSE(top_.empty());
        parent_ = top_;
        // Each pass adds a separator and 100 copies of one letter, giving levels a, b, c and d;
        // each is made before the next so the next has a parent.
        for (char letter = 'a'; letter < 'e'; ++letter) {
            parent_ += PATH_SEPARATOR;
            parent_.append(100, letter);
            ASSERT_EQ(dir_make(parent_), 0) << parent_;
        }
        dir_ = parent_ + PATH_SEPARATOR + leaf_;
        ASSERT_EQ(dir_make(dir_), 0) << dir_;
        // Four levels of 1 + 100 characters and the leaf's 1 + 100 add 505 to the temporary base,
        // so a base of any length passes.
        ASSERT_GT(dir_.size(), 500u);
    }
    void TearDown() override { tree_remove(top_); }
    std::string path(const char* name) const { return dir_ + PATH_SEPARATOR + name; }

    // Reads at most 64 bytes in one call, enough for the short texts written here; a failed open
    // or read answers a marker text, so the comparison fails instead of using an empty handle.
    static std::string contents(const std::string& file)
    {
        ScopedFile opened;
        EXPECT_EQ(platform_open_read(file.c_str(), &opened.value), 0) << file;
        unsigned char buffer[64];
        size_t got = 0;
        if (opened.value.handle == NO_HANDLE ||
            platform_read(&opened.value, buffer, sizeof buffer, &got) != 0)
            return "(unreadable)";
        return std::string(reinterpret_cast<const char*>(buffer), got);
    }
    // Any error from the identity lookup counts as absent, not only a missing entry.
    static bool exists(const std::string& file)
    {
        FileIdentity identity;
        return platform_file_identity(file.c_str(), &identity) == 0;
    }

    std::string top_;
    std::string parent_;
    // The leaf name is kept apart from parent_ so the handle-based calls below can open it by name
    // inside its parent.
    const std::string leaf_ = std::string(100, 'e');
    std::string dir_;
};

TEST_F(LongPathTest, FilesAreWrittenReadListedLockedAndDeleted)
{
    const std::string database = path("catalogue");
    // The safe write makes the file, then replaces it whole.
    for (const char* text : {"first", "second"}) {
        ScopedWrite write;
        // The first pass creates the catalogue and the second replaces it; each pass's ScopedWrite
        // ends after its commit.
        ASSERT_EQ(platform_begin_write(database.c_str(), &write.value), 0) << text;
        ASSERT_EQ(platform_write(&write.value, text, strlen(text)), 0);
        ASSERT_EQ(platform_commit_write(&write.value), 0);
    }
    EXPECT_EQ(contents(database), "second");
    ASSERT_EQ(platform_copy_file(database.c_str(), path("backup").c_str()), 0);
    EXPECT_EQ(contents(path("backup")), "second");

    // A log written in place.
    {
        ScopedFile log;
        ASSERT_EQ(platform_open_write_in_place(path("run.log").c_str(), &log.value), 0);
        // Truncating after the open clears any earlier content, so the read below sees only this
        // line.
        ASSERT_EQ(platform_truncate(&log.value), 0);
        FILE* stream = nullptr;
        ASSERT_EQ(platform_stream_open(&log.value, &stream), 0);
        fputs("line\n", stream);
        // The text reaches the file by the time fclose flushes the stream, which is why its result
        // is checked before the read.
        ASSERT_EQ(fclose(stream), 0);
    }
    EXPECT_EQ(contents(path("run.log")), "line\n");

    // A lock file is made, held and removed.
    const std::string lock_file = path("catalogue.lock");
    FileLock lock;
    ASSERT_EQ(platform_lock_take(lock_file.c_str(), false, &lock), 0);
    EXPECT_TRUE(exists(lock_file));
    platform_lock_release(&lock);
    EXPECT_FALSE(exists(lock_file));

    // A temporary file a run left behind is found and removed.
    const std::string stale = path("catalogue.tmpab12cd");
    file_write(stale, "half");
    ASSERT_TRUE(exists(stale));
    // The name is the target's, ".tmp" and six letters or digits, so it goes, while backup and
    // run.log, which are not temporary files of the catalogue, stay.
    EXPECT_EQ(platform_remove_stale_writes(database.c_str()), 0);
    EXPECT_FALSE(exists(stale));

    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(platform_list_directory(dir_.c_str(), &entries), 0);
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : entries) {
        names.push_back(entry.name);
        EXPECT_EQ(entry.kind, ENTRY_FILE) << entry.name;
    }
    // The lock file and the stale file are gone by now, so exactly the three regular files remain.
    EXPECT_EQ(names, (std::vector<std::string>{"backup", "catalogue", "run.log"}));

    // As the walk reaches them: the directory by name in its parent, the
    // file by name in the directory, and deleted only while it is the file read.
    ScopedDirectory parent;
    ASSERT_EQ(platform_directory_open_path(parent_.c_str(), &parent.value), 0);
    ScopedDirectory directory;
    // Only the last 100-character name is given here, resolved inside the parent's handle.
    ASSERT_EQ(platform_directory_open(&parent.value, leaf_.c_str(), &directory.value), 0);
    ASSERT_EQ(platform_directory_list(&directory.value, &entries), 0);
    EXPECT_EQ(entries.size(), 3u);
    FileIdentity read;
    {
        ScopedFile backup;
        ASSERT_EQ(platform_open_read_at(&directory.value, "backup", &backup.value), 0);
        // "second" is six bytes.
        EXPECT_EQ(backup.value.size, 6u);
        // The identity taken while the file is open is what the delete compares with the entry it
        // finds by that name.
        read = backup.value.identity;
    }
    std::string left_as;
    EXPECT_EQ(platform_delete_if_same(&directory.value, "backup", read, &left_as), 0);
    EXPECT_FALSE(exists(path("backup")));
    EXPECT_EQ(platform_delete(database.c_str()), 0);
    EXPECT_EQ(platform_delete(path("run.log").c_str()), 0);

    bool empty = false;
    // Each file made above has been deleted by now, so the leaf must be empty.
    ASSERT_EQ(platform_directory_empty(dir_.c_str(), &empty), 0);
    EXPECT_TRUE(empty);
}

}  // namespace
