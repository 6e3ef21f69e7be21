// Writing a file whole through a temporary file beside it, on every system:
// a new file and a replaced one, and names as long as a name may be.
#include "platform/platform.h"
#include "support/write_whole.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

class ReplaceWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-replace");
        ASSERT_FALSE(dir_.empty());
#ifndef _WIN32
        old_mask_ = umask(022);
#endif
    }

    void TearDown() override
    {
#ifndef _WIN32
        umask(old_mask_);
#endif
        tree_remove(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
#ifndef _WIN32
    mode_t old_mask_ = 022;
#endif
};

using Names = std::vector<std::string>;

TEST_F(ReplaceWriteTest, NewAndReplacedFilesGetTheRightBitsAndNoTempStays)
{
    ASSERT_EQ(write_whole(path("new.db"), "first\n"), 0);
    EXPECT_EQ(file_read(path("new.db")), "first\n");
    if (PERMISSION_BITS) {
        EXPECT_EQ(file_mode(path("new.db")), 0644u);
    }

    // A replaced file keeps the bits it had where there are any.
    if (PERMISSION_BITS) {
        ASSERT_EQ(chmod(path("new.db").c_str(), 0600), 0);
    }
    std::string big(3 << 20, 'x');
    ASSERT_EQ(write_whole(path("new.db"), big), 0);
    EXPECT_EQ(file_read(path("new.db")), big);
    if (PERMISSION_BITS) {
        EXPECT_EQ(file_mode(path("new.db")), 0600u);
    }
    EXPECT_EQ(directory_names(dir_), (Names{"new.db"}));
}

TEST_F(ReplaceWriteTest, TargetWhoseNameIsNearTheLimitIsWritten)
{
    // Names of up to 255 characters are valid; the temporary name must fit as well.
    for (size_t length : {size_t{245}, size_t{246}, size_t{255}}) {
        SCOPED_TRACE(length);
        std::string name(length - 3, 'n');
        std::string db = path(name + ".db");
        std::string old = path(name + ".old");
        file_write(db, "old\n");
        ASSERT_EQ(write_whole(db, "new\n"), 0);
        EXPECT_EQ(file_read(db), "new\n");
        if (length < 255) {
            ASSERT_EQ(platform_copy_file(db.c_str(), old.c_str()), 0);
            EXPECT_EQ(file_read(old), "new\n");
        }
        EXPECT_EQ(directory_names(dir_).size(), length < 255 ? 2u : 1u);
        tree_remove(db);
        tree_remove(old);
    }
}

}  // namespace
