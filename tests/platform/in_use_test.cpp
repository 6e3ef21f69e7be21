#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Locks and in-use marks, the same on every platform: another open of a file
// meets them through platform_file_locked.
class InUseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-in-use");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { tree_remove(dir_); }
    std::string path(const char* name) const { return dir_ + PATH_SEPARATOR + name; }
    static bool exists(const std::string& file)
    {
        FileIdentity identity;
        return platform_file_identity(file.c_str(), &identity) == 0;
    }
    static bool locked(const std::string& file)
    {
        ScopedFile other;
        EXPECT_EQ(platform_open_read(file.c_str(), &other.value), 0) << file;
        return other.value.handle != NO_HANDLE && platform_file_locked(&other.value);
    }

    std::string dir_;
};

TEST_F(InUseTest, OneLockHolderAtATimeAndNoFileLeftBehind)
{
    const std::string name = path("cat.lock");
    FileLock first;
    ASSERT_EQ(platform_lock_take(name.c_str(), false, &first), 0);
    EXPECT_TRUE(exists(name));
    EXPECT_TRUE(locked(name));
    FileLock second;
    int err = platform_lock_take(name.c_str(), false, &second);
    EXPECT_TRUE(platform_error_busy(err)) << err;
    EXPECT_EQ(second.handle, NO_HANDLE);
    platform_lock_release(&first);
    EXPECT_FALSE(exists(name));
    ASSERT_EQ(platform_lock_take(name.c_str(), false, &second), 0);
    EXPECT_TRUE(exists(name));
    platform_lock_release(&second);
    platform_lock_release(&second);  // a no-op once released
    EXPECT_FALSE(exists(name));
}

// A file being written, still empty, is told in use by another open of it,
// and no longer once the writer lets it go.
TEST_F(InUseTest, FilesBeingWrittenAreMarkedInUse)
{
    file_write(path("plain"), "");
    EXPECT_FALSE(locked(path("plain")));

    ScopedWrite pending;
    ASSERT_EQ(platform_begin_write(path("db").c_str(), &pending.value), 0);
    const std::string temp = pending.value.temp;
    EXPECT_TRUE(locked(temp));
    ASSERT_EQ(platform_write(&pending.value, "written under the mark", 22), 0);
    ASSERT_EQ(platform_commit_write(&pending.value), 0);
    EXPECT_FALSE(locked(path("db")));
    EXPECT_EQ(file_read(path("db")), "written under the mark");

    ScopedFile log;
    ASSERT_EQ(platform_open_write_in_place(path("run.log").c_str(), &log.value), 0);
    EXPECT_TRUE(locked(path("run.log")));
    platform_close(&log.value);
    EXPECT_FALSE(locked(path("run.log")));
}

}  // namespace
