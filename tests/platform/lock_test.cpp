#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

class LockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-lock");
        ASSERT_FALSE(dir_.empty());
        name_ = dir_ + "/cat.lock";
    }
    void TearDown() override { tree_remove(dir_); }
    bool lock_file_exists() const
    {
        struct stat st;
        return lstat(name_.c_str(), &st) == 0;
    }

    std::string dir_;
    std::string name_;
};

TEST_F(LockTest, LockFileOfAKilledHolderIsTakenOver)
{
    // The lock goes with the process; the file it leaves is taken and then removed.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock held;
        _exit(platform_lock_take(name_.c_str(), false, &held) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(lock_file_exists());
    FileLock lock;
    ASSERT_EQ(platform_lock_take(name_.c_str(), false, &lock), 0);
    platform_lock_release(&lock);
    EXPECT_FALSE(lock_file_exists());
}

TEST_F(LockTest, LinkInThePlaceOfTheLockFileIsRefused)
{
    std::string target = dir_ + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), name_.c_str()), 0);
    FileLock lock;
    EXPECT_EQ(platform_lock_take(name_.c_str(), true, &lock), ELOOP);
    EXPECT_EQ(lock.handle, -1);
    struct stat st;
    EXPECT_NE(lstat(target.c_str(), &st), 0);
}

TEST_F(LockTest, OnlyARegularFileIsTakenForALockFile)
{
    // A FIFO must not block the open either.
    ASSERT_EQ(mkfifo(name_.c_str(), 0644), 0);
    FileLock lock;
    EXPECT_EQ(platform_lock_take(name_.c_str(), true, &lock), EINVAL);
    EXPECT_EQ(lock.handle, -1);
    ASSERT_EQ(unlink(name_.c_str()), 0);
    ASSERT_EQ(mkdir(name_.c_str(), 0755), 0);
    EXPECT_EQ(platform_lock_take(name_.c_str(), true, &lock), EISDIR);
    EXPECT_EQ(lock.handle, -1);
}

}  // namespace
