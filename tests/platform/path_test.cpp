#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

namespace {

// Where the root of an absolute path ends, on each system: the parent of a
// recorded path is looked for up to it and no further.
TEST(PlatformPath, RootLengthOnEachSystem)
{
    const struct {
        const char* path;
        size_t posix;
        size_t windows;
    } cases[] = {
        {"/", 1, 1},
        {"/mnt/disk/a", 1, 1},
        {"//mnt", 1, 5},  // a share on Windows: server "mnt", no share name
        {"photos/a", 0, 0},
        {"./a", 0, 0},
        {"", 0, 0},
        {"C:\\photos\\a", 0, 3},
        {"C:/photos/a", 0, 3},
        {"C:photos", 0, 0},
        {"\\photos\\a", 0, 1},
        {"\\\\server\\share\\photos", 0, 15},
        {"\\\\server\\share", 0, 14},
        {"\\\\?\\C:\\photos", 0, 7},
        {"\\\\?\\UNC\\server\\share\\photos", 0, 21},
        {"\\\\.\\PhysicalDrive0\\x", 0, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform_path_root_length(c.path), WINDOWS ? c.windows : c.posix);
    }
}

TEST(PlatformPath, SeparatorsOnEachSystem)
{
    const struct {
        char c;
        bool posix;
        bool windows;
    } cases[] = {
        {'/', true, true},
        {'\\', false, true},
        {':', false, false},
        {'a', false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(platform_path_separator(c.c), WINDOWS ? c.windows : c.posix);
    }
    EXPECT_TRUE(platform_path_separator(PATH_SEPARATOR));
}

}  // namespace
