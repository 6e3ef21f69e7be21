/*
 * Tests directory calls against a fresh temporary directory: deleting a file only if it is
 * unchanged, refusing to open anything through a symbolic link, and telling empty directories from
 * everything else. SetUp makes the directory and opens a handle on it, and each test passes that
 * handle together with an entry name to the calls. Each case table holds one expected result for
 * POSIX and one for Windows, and each loop picks one of them through WINDOWS.
 */
#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

class PlatformDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-platform");
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(platform_directory_open_path(dir_.c_str(), &handle_.value), 0);
    }
    void TearDown() override
    {
        // The handle is closed first, so the tree is removed while nothing holds the directory
        // open.
        platform_directory_close(&handle_.value);
        tree_remove(dir_);
    }
    std::string at(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
    ScopedDirectory handle_;
};

// A deletion goes ahead only while the name is still the file that was read.
TEST_F(PlatformDirectory, DeleteIfSameRefusesAnyChange)
{
    const struct {
        const char* name;
        void (*change)(const std::string& path);
        // Expected result of platform_delete_if_same: 0 when the entry was deleted,
        // PLATFORM_CHANGED when it was refused and left in place, or otherwise the system's error
        // code.
        int posix;
        int windows;
    } cases[] = {
        {"unchanged", [](const std::string&) {}, 0, 0},
        {"grown", [](const std::string& path) { file_write(path, "read bytes, and more"); }, PLATFORM_CHANGED,
         PLATFORM_CHANGED},
        {"touched", [](const std::string& path) { ASSERT_EQ(file_time_set(path.c_str(), 1, 200), 0); },
         PLATFORM_CHANGED, PLATFORM_CHANGED},
        {"replaced",
         [](const std::string& path) {
             file_write(path + ".new", "read bytes");
             ASSERT_EQ(file_move_over((path + ".new").c_str(), path.c_str()), 0);
         },
         PLATFORM_CHANGED, PLATFORM_CHANGED},
        {"link to it",
         [](const std::string& path) {
             // The bytes survive under a new name and the old name becomes a link to them, so the
             // entry no longer has the identity that was read.
             ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
             ASSERT_EQ(symlink((path + ".moved").c_str(), path.c_str()), 0);
         },
         PLATFORM_CHANGED, PLATFORM_CHANGED},
        {"gone", [](const std::string& path) { ASSERT_EQ(remove(path.c_str()), 0); }, ENOENT,
         0x2},  // ERROR_FILE_NOT_FOUND
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tests make no links on Windows.
        if (std::string(c.name) == "link to it" && !SYMBOLIC_LINKS)
            continue;
        const int answer = WINDOWS ? c.windows : c.posix;
        std::string path = at(c.name);
        file_write(path, "read bytes");
        FileIdentity read;
        // This identity is a snapshot from before the change, and platform_delete_if_same compares
        // the entry's current state with it.
        ASSERT_EQ(platform_file_identity(path.c_str(), &read), 0);
        c.change(path);
        std::string left_as;
        EXPECT_EQ(platform_delete_if_same(&handle_.value, c.name, read, &left_as), answer);
        // Only a refusal leaves the entry in place: an unchanged file is deleted, and a file that
        // is gone was never there to delete.
        EXPECT_EQ(entry_exists(path), answer == PLATFORM_CHANGED);
        // What a link pointed to is never touched.
        if (std::string(c.name) == "link to it") {
            EXPECT_EQ(file_read(path + ".moved"), "read bytes");
        }
    }
}

TEST_F(PlatformDirectory, SubdirectoriesAreNeverReachedThroughALink)
{
    if (!SYMBOLIC_LINKS)
        GTEST_SKIP() << "the tests make no symbolic links on Windows";
    ASSERT_EQ(dir_make(at("real")), 0);
    file_write(at("real/f"), "x");
    ASSERT_EQ(symlink("real", at("link").c_str()), 0);
    ScopedDirectory real;
    ASSERT_EQ(platform_directory_open(&handle_.value, "real", &real.value), 0);
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(platform_directory_list(&real.value, &entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "f");
    ScopedDirectory linked;
    int err = platform_directory_open(&handle_.value, "link", &linked.value);
    // Either error counts as the link being refused where a directory was asked for.
    EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << err;
    struct OpenFile file;  // <windows.h> has a function of that name
    // A file is not opened through a link either; here only ELOOP is accepted.
    EXPECT_EQ(platform_open_read_at(&handle_.value, "link", &file), ELOOP);
}

TEST_F(PlatformDirectory, EmptyDirectoriesAreToldFromEverythingElse)
{
    ASSERT_EQ(dir_make(at("empty")), 0);
    ASSERT_EQ(dir_make(at("full")), 0);
    file_write(at("full/f"), "x");
    file_write(at("file"), "x");
    const struct {
        const char* name;
        int posix;
        int windows;
        bool empty;
    } cases[] = {
        {"empty", 0, 0, true},
        {"full", 0, 0, false},
        {"file", 0, 0, false},
        {"missing", ENOENT, 0x2, false},     // ERROR_FILE_NOT_FOUND
        {"file/below", ENOTDIR, 0x3, false},  // ERROR_PATH_NOT_FOUND
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int answer = WINDOWS ? c.windows : c.posix;
        bool empty = false;
        int err = platform_directory_empty(at(c.name).c_str(), &empty);
        EXPECT_EQ(err, answer);
        // Both not-found results count as missing, including "file/below", where a file stands in
        // place of a directory; a result of 0 never does.
        EXPECT_EQ(platform_error_missing(err), answer != 0);
        if (answer == 0) {
            EXPECT_EQ(empty, c.empty);
        }
    }
}

}  // namespace
