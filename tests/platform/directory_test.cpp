#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        int answer;
    } cases[] = {
        {"unchanged", [](const std::string&) {}, 0},
        {"grown", [](const std::string& path) { file_write(path, "read bytes, and more"); }, PLATFORM_CHANGED},
        {"touched",
         [](const std::string& path) {
             timespec times[2] = {{0, UTIME_OMIT}, {1, 2}};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         },
         PLATFORM_CHANGED},
        {"replaced",
         [](const std::string& path) {
             file_write(path + ".new", "read bytes");
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         },
         PLATFORM_CHANGED},
        {"link to it",
         [](const std::string& path) {
             ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
             ASSERT_EQ(symlink((path + ".moved").c_str(), path.c_str()), 0);
         },
         PLATFORM_CHANGED},
        {"gone", [](const std::string& path) { ASSERT_EQ(remove(path.c_str()), 0); }, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = at(c.name);
        file_write(path, "read bytes");
        FileIdentity read;
        ASSERT_EQ(platform_file_identity(path.c_str(), &read), 0);
        c.change(path);
        EXPECT_EQ(platform_delete_if_same(&handle_.value, c.name, read), c.answer);
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st) == 0, c.answer == PLATFORM_CHANGED);
        // What a link pointed to is never touched.
        if (std::string(c.name) == "link to it") {
            EXPECT_EQ(file_read(path + ".moved"), "read bytes");
        }
    }
}

TEST_F(PlatformDirectory, SubdirectoriesAreNeverReachedThroughALink)
{
    ASSERT_EQ(mkdir(at("real").c_str(), 0755), 0);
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
    EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << err;
    OpenFile file;
    EXPECT_EQ(platform_open_read_at(&handle_.value, "link", &file), ELOOP);
}

TEST_F(PlatformDirectory, EmptyDirectoriesAreToldFromEverythingElse)
{
    ASSERT_EQ(mkdir(at("empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("full").c_str(), 0755), 0);
    file_write(at("full/f"), "x");
    file_write(at("file"), "x");
    const struct {
        const char* name;
        int answer;
        bool empty;
    } cases[] = {
        {"empty", 0, true}, {"full", 0, false}, {"file", 0, false}, {"missing", ENOENT, false},
        {"file/below", ENOTDIR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool empty = false;
        EXPECT_EQ(platform_directory_empty(at(c.name).c_str(), &empty), c.answer);
        if (c.answer == 0) {
            EXPECT_EQ(empty, c.empty);
        }
    }
}

}  // namespace
