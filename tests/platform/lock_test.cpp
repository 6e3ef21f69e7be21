#include "platform/platform.h"
#include "e2e/e2e_support.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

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
    bool lock_file_exists() const { return entry_exists(name_); }

    std::string dir_;
    std::string name_;
};

TEST_F(LockTest, LockFileOfAKilledHolderIsTakenOver)
{
    // The lock goes with the process; the file it leaves is taken and then removed.
#ifdef _WIN32
    // The holder is a run of the tool on the catalogue "cat", in a child
    // process held in its walk by a standard error nobody reads, and killed
    // there: nothing of the run removes its lock file.
    for (int i = 0; i < 4000; ++i)
        file_write(dir_ + "/big/empty-" + std::to_string(i), "");
    Started holder = start_tarnsift({"-c", dir_ + "/big", "-d", dir_ + "/cat"});
    ASSERT_TRUE(err_more(&holder));
    FileLock probe;
    EXPECT_TRUE(platform_error_busy(platform_lock_take(name_.c_str(), false, &probe)));
    ASSERT_TRUE(started_kill(&holder));
    ASSERT_EQ(started_finish(&holder).status, 128 + 9);
#else
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock held;
        _exit(platform_lock_take(name_.c_str(), false, &held) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
    ASSERT_TRUE(lock_file_exists());
    FileLock lock;
    ASSERT_EQ(platform_lock_take(name_.c_str(), false, &lock), 0);
    platform_lock_release(&lock);
    EXPECT_FALSE(lock_file_exists());
}

TEST_F(LockTest, LinkInThePlaceOfTheLockFileIsRefused)
{
    if (!SYMBOLIC_LINKS)
        GTEST_SKIP() << "the tests make no symbolic links on Windows";
    std::string target = dir_ + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), name_.c_str()), 0);
    FileLock lock;
    EXPECT_EQ(platform_lock_take(name_.c_str(), true, &lock), ELOOP);
    EXPECT_EQ(lock.handle, -1);
    EXPECT_FALSE(entry_exists(target));
}

TEST_F(LockTest, OnlyARegularFileIsTakenForALockFile)
{
    FileLock lock;
    // A FIFO must not block the open either.
    if (!WINDOWS) {
        ASSERT_EQ(mkfifo(name_.c_str(), 0644), 0);
        EXPECT_EQ(platform_lock_take(name_.c_str(), true, &lock), EINVAL);
        EXPECT_EQ(lock.handle, -1);
        ASSERT_EQ(remove(name_.c_str()), 0);
    }
    ASSERT_EQ(dir_make(name_), 0);
    // EISDIR; ERROR_ACCESS_DENIED, the answer to a directory opened as a file.
    EXPECT_EQ(platform_lock_take(name_.c_str(), true, &lock), WINDOWS ? 0x5 : EISDIR);
    EXPECT_EQ(lock.handle, -1);
    EXPECT_TRUE(entry_exists(name_));
}

}  // namespace
