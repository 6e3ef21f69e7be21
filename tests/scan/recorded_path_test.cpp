#include "scan/recorded_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecordedPath, MayBeTheFileWhenItBearsTheRecordedName)
{
    const struct {
        const char* walked;
        const char* recorded;
        bool may_be;
    } cases[] = {
        {"../photos/a", "photos/a", true},        // -c photos, then -v ../photos elsewhere
        {"/home/me/photos/a", "link/a", true},   // -c link, link naming /home/me/photos
        {"tree/a", "./a", true},                 // -c . in tree
        {"tree/a", "../x/a", true},
        {"tree/a", "x/a.jpg", false},             // another file: the digest decides
        {"tree/a", "x/ab", false},
        {"tree/ab", "x/b", false},
        {"tree/a", "x/", true},                   // names no file: cannot tell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.walked) + " against " + c.recorded);
        EXPECT_EQ(path_may_be_recorded(c.walked, c.recorded), c.may_be);
    }
}

}  // namespace
