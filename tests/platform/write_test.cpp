/*
 * Exercises the replacing write, mostly through write_whole, and platform_copy_file on a POSIX
 * system where failures can be forced: symbolic links, read-only directories and files, a file
 * size limit, a full or read-only tmpfs, an early end of the process, and a FIFO or directory as
 * the source. Each test checks the error code returned and then that the old file is whole and no
 * temporary file stays in the directory. Steps that change process-wide state, such as the user, a
 * resource limit, signal handling or an alarm, run in a forked child that reports through its exit
 * status, so the test process keeps its own. SetUp sets the umask to 022 so modes of new files are
 * known, and TearDown restores it, unmounts any tmpfs recorded in mounted_, and removes the
 * directory.
 */
#include "platform/platform.h"
#include "support/write_whole.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <ftw.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class SafeWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-write");
        ASSERT_FALSE(dir_.empty());
        old_mask_ = umask(022);
    }

    void TearDown() override
    {
        umask(old_mask_);
        // mounted_ is set only after a successful mount, and unmounting comes before the tree is
        // removed so the mount point can be deleted with it.
        if (!mounted_.empty())
            umount(mounted_.c_str());
        tree_remove(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void write_file(const std::string& name, const std::string& content) { file_write(name, content); }
    static std::string read_file(const std::string& name) { return file_read(name); }
    static mode_t mode_of(const std::string& name) { return file_mode(name); }
    static std::vector<std::string> names_in(const std::string& directory) { return directory_names(directory); }

    // Runs body in a child process, as the user nobody when the test runs as
    // root, whom permission bits do not stop. Answers body's answer, or -1.
    static int run_unprivileged(const std::function<int()>& body)
    {
        pid_t child = fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            // Groups are dropped first, then the group, then the user, because once the user is
            // 65534 the process can change none of them; exit 100 marks a failed drop.
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(100);
            // _exit ends the forked copy without running the test process's exit handlers.
            _exit(body());
        }
        int status = 0;
        // A failed wait or a child ended by a signal answers -1, which no exit status can be, so
        // it never passes for a body's answer.
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    std::string dir_;
    std::string mounted_;
    mode_t old_mask_ = 022;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(SafeWriteTest, LinksAreFollowedToTheFileTheyName)
{
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    write_file(path("real/data.db"), "old\n");
    ASSERT_EQ(chmod(path("real/data.db").c_str(), 0640), 0);
    // A relative chain: link.db -> hop.db -> real/data.db
    ASSERT_EQ(symlink("real/data.db", path("hop.db").c_str()), 0);
    ASSERT_EQ(symlink("hop.db", path("link.db").c_str()), 0);
    // Both links are followed to real/data.db, which is replaced there and keeps its 0640, not the
    // 0644 the umask gives a new file.
    ASSERT_EQ(write_whole(path("link.db"), "new\n"), 0);
    EXPECT_EQ(read_file(path("real/data.db")), "new\n");
    EXPECT_EQ(mode_of(path("real/data.db")), 0640u);
    struct stat st;
    // lstat looks at link.db itself, which must still be a link and not a regular file put in its
    // place.
    ASSERT_EQ(lstat(path("link.db").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // No temporary file is left in real after the commit.
    EXPECT_EQ(names_in(path("real")), (Names{"data.db"}));

    // A dangling link makes the file it names.
    ASSERT_EQ(symlink(path("real/made.db").c_str(), path("dangling.db").c_str()), 0);
    ASSERT_EQ(write_whole(path("dangling.db"), "made\n"), 0);
    EXPECT_EQ(read_file(path("real/made.db")), "made\n");
    ASSERT_EQ(lstat(path("dangling.db").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A link to itself never resolves, so the write fails with ELOOP.
    ASSERT_EQ(symlink("loop.db", path("loop.db").c_str()), 0);
    EXPECT_EQ(write_whole(path("loop.db"), "x"), ELOOP);
}

TEST_F(SafeWriteTest, FailuresLeaveTheOldFileWholeAndNoTemp)
{
    write_file(path("keep.db"), "precious\n");
    ASSERT_EQ(mkdir(path("taken.db").c_str(), 0755), 0);

    // The rename over a directory fails at the commit.
    EXPECT_EQ(write_whole(path("taken.db"), "data"), EISDIR);
    // A directory that does not exist fails at the start.
    EXPECT_EQ(write_whole(path("nowhere/x.db"), "data"), ENOENT);
    // Abandoning a write removes its temporary file.
    {
        ScopedWrite write;
        ASSERT_EQ(platform_begin_write(path("keep.db").c_str(), &write.value), 0);
        ASSERT_EQ(platform_write(&write.value, "half", 4), 0);
    }
    EXPECT_EQ(read_file(path("keep.db")), "precious\n");
    EXPECT_EQ(names_in(dir_), (Names{"keep.db", "taken.db"}));
    // taken.db is still the empty directory it was made as.
    EXPECT_TRUE(names_in(path("taken.db")).empty());
}

TEST_F(SafeWriteTest, ReadOnlyDirectoryOrFileRefusesTheWrite)
{
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // anyone may replace the files directly in it
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    write_file(path("ro/keep.db"), "precious\n");
    ASSERT_EQ(chmod(path("ro/keep.db").c_str(), 0666), 0);
    // keep.db is writable by anyone but ro is read-only, so the refusal for it can only come from
    // the directory.
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    write_file(path("locked.db"), "locked\n");
    write_file(path("locked.old"), "older\n");
    write_file(path("source.db"), "source\n");
    // These two sit in the writable dir_ but are read-only themselves: they are refused even
    // though a rename in dir_ would be allowed.
    ASSERT_EQ(chmod(path("locked.db").c_str(), 0444), 0);
    ASSERT_EQ(chmod(path("locked.old").c_str(), 0444), 0);
    // Each step answers its own code, 1 to 3, so a failure names the step; running as nobody keeps
    // root from passing the permission bits.
    int answer = run_unprivileged([this] {
        if (write_whole(path("ro/keep.db"), "new") != EACCES)
            return 1;
        if (write_whole(path("locked.db"), "new") != EACCES)
            return 2;
        if (platform_copy_file(path("source.db").c_str(), path("locked.old").c_str()) != EACCES)
            return 3;
        return 0;
    });
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(read_file(path("ro/keep.db")), "precious\n");
    EXPECT_EQ(read_file(path("locked.db")), "locked\n");
    EXPECT_EQ(read_file(path("locked.old")), "older\n");
    EXPECT_EQ(names_in(path("ro")), (Names{"keep.db"}));
    // No temporary file is left in dir_ either.
    EXPECT_EQ(names_in(dir_), (Names{"locked.db", "locked.old", "ro", "source.db"}));
}

TEST_F(SafeWriteTest, FileSizeLimitFailsTheWriteAndTheCopy)
{
    write_file(path("keep.db"), "precious\n");
    write_file(path("big.db"), std::string(200000, 'b'));
    write_file(path("keep.old"), "older\n");
    // The limit is set in a child, so that it binds that process only.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // The 100000-byte write and the 200000-byte source both go past 65536 bytes.
        rlimit limit{65536, 65536};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(100);
        std::string content(100000, 'n');
        if (write_whole(path("keep.db"), content) != EFBIG)
            _exit(101);
        if (platform_copy_file(path("big.db").c_str(), path("keep.old").c_str()) != EFBIG)
            _exit(102);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path("keep.db")), "precious\n");
    EXPECT_EQ(read_file(path("keep.old")), "older\n");
    // Neither failure left a temporary file.
    EXPECT_EQ(names_in(dir_), (Names{"big.db", "keep.db", "keep.old"}));
}

TEST_F(SafeWriteTest, FullOrReadOnlyFileSystemFailsTheWrite)
{
    ASSERT_EQ(mkdir(path("small").c_str(), 0755), 0);
    // Mounting needs privilege, so the test is skipped where it fails.
    if (mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (error " << errno << ")";
    mounted_ = path("small");
    write_file(path("small/keep.db"), "precious\n");
    // One MiB cannot fit in 64 kB, so the write fails with ENOSPC and its partial temporary file
    // must not remain.
    EXPECT_EQ(write_whole(path("small/keep.db"), std::string(1 << 20, 'n')), ENOSPC);
    EXPECT_EQ(read_file(path("small/keep.db")), "precious\n");
    EXPECT_EQ(names_in(path("small")), (Names{"keep.db"}));

    // Read-only stops root too.
    ASSERT_EQ(mount("tmpfs", path("small").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    // After the remount no file can be created in the tmpfs, so even root's write fails with
    // EROFS.
    EXPECT_EQ(write_whole(path("small/keep.db"), "new"), EROFS);
    EXPECT_EQ(read_file(path("small/keep.db")), "precious\n");
    EXPECT_EQ(names_in(path("small")), (Names{"keep.db"}));
}

TEST_F(SafeWriteTest, CopyReplacesWholeWithTheSourceBits)
{
    // A distinct tail after 3 MiB makes a copy that stopped short fail the comparison.
    std::string content(3 << 20, 'c');
    content += "tail";
    write_file(path("a.db"), content);
    ASSERT_EQ(chmod(path("a.db").c_str(), 0600), 0);
    write_file(path("a.old"), "older backup\n");
    ASSERT_EQ(chmod(path("a.old").c_str(), 0644), 0);
    ASSERT_EQ(platform_copy_file(path("a.db").c_str(), path("a.old").c_str()), 0);
    EXPECT_EQ(read_file(path("a.old")), content);
    // The copy takes the source's 0600, not the 0644 the destination had.
    EXPECT_EQ(mode_of(path("a.old")), 0600u);

    // A missing source fails with ENOENT and leaves the destination as it was.
    EXPECT_EQ(platform_copy_file(path("missing.db").c_str(), path("a.old").c_str()), ENOENT);
    EXPECT_EQ(read_file(path("a.old")), content);
    EXPECT_EQ(names_in(dir_), (Names{"a.db", "a.old"}));
}

TEST_F(SafeWriteTest, TemporaryFileIsRemovedWhenTheProcessEndsEarly)
{
    write_file(path("keep.db"), "precious\n");
    // A fatal exit(255), and signals that end the process, each while a new
    // version and a backup copy are half written.
    for (int signal_number : {0, SIGTERM, SIGABRT}) {
        SCOPED_TRACE(signal_number);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PendingWrite database;
            PendingWrite backup;
            if (platform_begin_write(path("keep.db").c_str(), &database) != 0 ||
                platform_write(&database, "half", 4) != 0 ||
                platform_begin_write(path("keep.old").c_str(), &backup) != 0)
                _exit(100);
            if (signal_number != 0)
                raise(signal_number);
            // exit, not _exit, so the process's exit handlers run; for SIGTERM and SIGABRT the
            // raise ends the process before this line.
            exit(255);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (signal_number == 0) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 255);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), signal_number);
        }
        EXPECT_EQ(read_file(path("keep.db")), "precious\n");
        // keep.old was never written whole, so neither write's temporary file nor a backup may
        // remain.
        EXPECT_EQ(names_in(dir_), (Names{"keep.db"}));
    }
}

TEST_F(SafeWriteTest, CopyRefusesWhatIsNotAFileWithoutWaiting)
{
    ASSERT_EQ(mkfifo(path("fifo.db").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("dir.db").c_str(), 0755), 0);
    // In a child with an alarm: an open that waits for a writer would never end.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If an open blocks, the alarm ends the child after 10 seconds, which the parent sees as a
        // signal, not an exit.
        alarm(10);
        if (platform_copy_file(path("fifo.db").c_str(), path("fifo.old").c_str()) != EINVAL)
            _exit(1);
        if (platform_copy_file(path("dir.db").c_str(), path("dir.old").c_str()) != EISDIR)
            _exit(2);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Neither refused copy made a destination file.
    EXPECT_EQ(names_in(dir_), (Names{"dir.db", "fifo.db"}));
}
