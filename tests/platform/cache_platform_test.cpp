// What the digest cache asks of the system: its default place, the identity
// of a file looked at without reading it, a change clock that no later
// change is stamped before, and a directory and files of the user's alone.
#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#endif

#include <string>

namespace {

class CachePlatform : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-cache-platform");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { tree_remove(dir_); }

    std::string dir_;
};

// Sets the variables of cases, runs platform_cache_directory and puts the
// variables back.
struct VariableCase {
    const char* first_name;
    const char* first;
    const char* second_name;
    const char* second;
    const char* expected;  // null: no place
};

TEST_F(CachePlatform, TheDefaultPlaceFollowsTheUsersVariables)
{
#ifdef _WIN32
    const VariableCase cases[] = {
        {"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local", "", nullptr, "C:\\Users\\ann\\AppData\\Local\\tarnsift"},
        {"LOCALAPPDATA", "D:\\", "", nullptr, "D:\\tarnsift"},
        {"LOCALAPPDATA", "\\\\server\\home\\ann", "", nullptr, "\\\\server\\home\\ann\\tarnsift"},
        {"LOCALAPPDATA", "AppData\\Local", "", nullptr, nullptr},
        {"LOCALAPPDATA", nullptr, "", nullptr, nullptr},
    };
#else
    const VariableCase cases[] = {
        {"XDG_CACHE_HOME", "/var/cache/ann", "HOME", "/home/ann", "/var/cache/ann/tarnsift"},
        {"XDG_CACHE_HOME", "relative", "HOME", "/home/ann", "/home/ann/.cache/tarnsift"},
        {"XDG_CACHE_HOME", nullptr, "HOME", "/home/ann", "/home/ann/.cache/tarnsift"},
        {"XDG_CACHE_HOME", nullptr, "HOME", nullptr, nullptr},
    };
#endif
    for (const VariableCase& c : cases) {
        SCOPED_TRACE(std::string(c.first ? c.first : "(unset)") + ", " + (c.second ? c.second : "(unset)"));
        std::string saved[2];
        bool had[2] = {};
        const char* names[2] = {c.first_name, c.second_name};
        const char* values[2] = {c.first, c.second};
        for (int i = 0; i < 2; ++i) {
            if (names[i][0] == '\0')
                continue;
            const char* now = getenv(names[i]);
#ifdef _WIN32
            char buffer[1024];
            DWORD length = GetEnvironmentVariableA(names[i], buffer, sizeof buffer);
            now = length > 0 && length < sizeof buffer ? buffer : nullptr;
#endif
            had[i] = now != nullptr;
            saved[i] = now != nullptr ? now : "";
            environment_set(names[i], values[i]);
        }
        std::string place;
        int err = platform_cache_directory(&place);
        for (int i = 0; i < 2; ++i)
            if (names[i][0] != '\0')
                environment_set(names[i], had[i] ? saved[i].c_str() : nullptr);
        if (c.expected == nullptr) {
            EXPECT_NE(err, 0) << place;
        } else {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(place, c.expected);
        }
    }
}

TEST_F(CachePlatform, AFileLookedAtShowsItsVolumeIdSizeAndTimes)
{
    const std::string path = dir_ + "/file";
    file_write(path, "twelve bytes");
    dir_make(dir_ + "/sub");
    ScopedDirectory directory;
    ASSERT_EQ(platform_directory_open_path(dir_.c_str(), &directory.value), 0);
    VolumeTrust volume;
    ASSERT_EQ(platform_volume_trust(&directory.value, nullptr, &volume), 0);
    FileIdentity seen;
    bool readable = false;
    ASSERT_EQ(platform_identity_at(&directory.value, "file", &seen, &readable), 0);
    EXPECT_TRUE(readable);
    EXPECT_EQ(seen.device, volume.device);
    EXPECT_NE(seen.inode, 0u);
    EXPECT_EQ(seen.size, 12u);
    EXPECT_NE(seen.changed, 0);
    // The identity a look gives is the one an open gives, field for field:
    // the cache stores the one and compares it with the other.
    struct OpenFile opened;  // <windows.h> declares a function OpenFile too
    ASSERT_EQ(platform_open_read_at(&directory.value, "file", &opened), 0);
    FileIdentity open = opened.identity;
    platform_close(&opened);
    EXPECT_EQ(open.device, seen.device);
    EXPECT_EQ(open.inode, seen.inode);
    EXPECT_EQ(open.size, seen.size);
    EXPECT_EQ(open.modified, seen.modified);
    EXPECT_EQ(open.changed, seen.changed);
    readable = true;
    FileIdentity other;
    EXPECT_TRUE(platform_identity_at(&directory.value, "sub", &other, &readable) != 0 || !readable);
    EXPECT_NE(platform_identity_at(&directory.value, "missing", &other, &readable), 0);
}

TEST_F(CachePlatform, EveryChangeIsStampedNoEarlierThanTheChangeClockBeforeIt)
{
    // An edit that sets the modification time back, as a user may, still
    // moves the change time on to at least the clock read before it: the
    // rule that stores only files changed before the clock rests on this.
    const std::string path = dir_ + "/file";
    file_write(path, "first");
    ScopedDirectory directory;
    ASSERT_EQ(platform_directory_open_path(dir_.c_str(), &directory.value), 0);
    FileIdentity before;
    bool readable = false;
    ASSERT_EQ(platform_identity_at(&directory.value, "file", &before, &readable), 0);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int64_t clock = platform_change_clock();
        file_write(path, round % 2 == 0 ? "other" : "first");
        ASSERT_EQ(file_time_set(path.c_str(), before.modified / 1000000000, static_cast<long>(before.modified % 1000000000)),
                  0);
        FileIdentity now;
        ASSERT_EQ(platform_identity_at(&directory.value, "file", &now, &readable), 0);
        EXPECT_EQ(now.modified, before.modified);
        EXPECT_GE(now.changed, clock);
    }
}

#ifdef _WIN32
// The access list of path in SDDL form, or "" when it cannot be read.
std::string access_list(const std::string& path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return "";
    char* text = nullptr;
    ULONG length = 0;
    std::string result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, &length)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

std::string user_sid()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length));
    CloseHandle(token);
    char* text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
    std::string sid = text;
    LocalFree(text);
    return sid;
}

// Whether the file system keeps the access list a directory is made with.
bool access_lists_kept(const std::string& dir)
{
    const std::string wanted = "D:P(A;OICI;FA;;;" + user_sid() + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(wanted.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    const std::string probe = dir + "\\probe";
    bool made = CreateDirectoryA(probe.c_str(), &attributes);
    LocalFree(descriptor);
    bool kept = made && access_list(probe) == wanted;
    RemoveDirectoryA(probe.c_str());
    return kept;
}
#endif

TEST_F(CachePlatform, ThePrivateDirectoryAndFilesAreTheUsersAlone)
{
    const std::string top = dir_ + "/a";
    const std::string place = top + "/b/c";
    ASSERT_EQ(platform_directory_make_private(place.c_str()), 0);
    EXPECT_EQ(platform_directory_make_private(place.c_str()), 0);  // there already
    const std::string file = place + "/digests";
    ASSERT_EQ(platform_replace_private(file.c_str(), "old bytes", 9), 0);
    ASSERT_EQ(platform_replace_private(file.c_str(), "new", 3), 0);
    EXPECT_EQ(file_read(file), "new");
    EXPECT_EQ(directory_names(place), std::vector<std::string>{"digests"});
    FileBytes bytes;
    ASSERT_EQ(platform_read_whole(file.c_str(), &bytes), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.bytes), bytes.size), "new");
    platform_file_bytes_release(&bytes);
    int err = platform_read_whole(place.c_str(), &bytes);
    EXPECT_NE(err, 0);
    EXPECT_FALSE(platform_error_missing(err));
    EXPECT_TRUE(platform_error_missing(platform_read_whole((place + "/none").c_str(), &bytes)));
    EXPECT_NE(platform_directory_make_private((file + "/under").c_str()), 0);  // a file where a directory would go
#ifdef _WIN32
    if (!access_lists_kept(dir_))
        GTEST_SKIP() << "the file system under the temporary directory does not keep the access list a directory "
                        "is made with (wine on a file system without extended attributes), so none can be checked";
    // Protected from what the parents grant, the user's full control
    // inherited by what is made inside.
    const std::string own = "D:P(A;OICI;FA;;;" + user_sid() + ")";
    for (const std::string& made : {top, top + "/b", place})
        EXPECT_EQ(access_list(made), own) << made;
    EXPECT_EQ(access_list(file), "D:P(A;;FA;;;" + user_sid() + ")");
#else
    for (const std::string& made : {top, top + "/b", place})
        EXPECT_EQ(file_mode(made), 0700u) << made;
    EXPECT_EQ(file_mode(file), 0600u);
#endif
}

}  // namespace
