#include "scan/recorded_path.h"

#include "e2e/e2e_support.h"

#include <string>

namespace {

using RecordedPath = TempDirTest;

// The file walked is tree/a in the test directory; the recorded path names
// nothing from here.
TEST_F(RecordedPath, MayBeTheFileWhenItsPathEndsWithTheRecordedNames)
{
    write_file("tree/a", "abc");
    ASSERT_EQ(symlink("tree", "link"), 0);
    const std::string here = dir().substr(dir().rfind('/') + 1);
    const struct {
        const char* walked;
        std::string recorded;
        bool may_be;
    } cases[] = {
        {"tree/a", "x/tree/a", false},           // another tree of another disk
        {"tree/a", "gone/a", false},
        {"tree/a", "a", true},                    // recorded by -c . in tree
        {"tree/a", "./tree//a", true},
        {"tree/a", "../" + here + "/tree/a", true},
        {"tree/a", "../elsewhere/tree/a", false},
        {"link/a", "link/a", true},               // walked through the link again
        {"./link/a", "tree/a", true},             // recorded through the real path
        {"tree/a", "..", true},                   // names nothing: cannot tell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.walked) + " against " + c.recorded);
        EXPECT_EQ(path_may_be_recorded(c.walked, c.recorded.c_str()), c.may_be);
    }
}

}  // namespace
