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

#ifdef _WIN32
// Another program's lock on any range of an empty file is met, not only one
// on the byte this program marks: -0 leaves such a file alone.
TEST_F(InUseTest, LockOfAnotherHolderOnAnyRangeIsMet)
{
    file_write(path("held"), "");
    const struct {
        DWORD offset;
        DWORD length;
        DWORD flags;
    } ranges[] = {
        {0, 1u << 20, LOCKFILE_EXCLUSIVE_LOCK},  // the first MiB, as many programs lock
        {0, 1, 0},                               // one byte, shared
        {0x40000000, 16, LOCKFILE_EXCLUSIVE_LOCK},
    };
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.offset);
        HANDLE holder = CreateFileW(long_path(path("held")).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        OVERLAPPED at = {};
        at.Offset = range.offset;
        ASSERT_TRUE(LockFileEx(holder, range.flags | LOCKFILE_FAIL_IMMEDIATELY, 0, range.length, 0, &at));
        EXPECT_TRUE(locked(path("held")));
        CloseHandle(holder);
        EXPECT_FALSE(locked(path("held")));
    }
}
#endif

}  // namespace
