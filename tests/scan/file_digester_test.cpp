#include "scan/md5.h"
#include "scan/scan_tree.h"

#include "e2e/e2e_support.h"

#include <string>

namespace {

std::string hex(const Digest& digest)
{
    char text[33];
    digest_to_hex(digest, text);
    return text;
}

std::string md5_of(const std::string& bytes)
{
    Md5Context md5;
    md5_init(&md5);
    md5_update(&md5, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Digest digest;
    md5_final(digest.bytes, &md5);
    return hex(digest);
}

// Digests path as the walk does, through the handle of the working directory.
void digest_here(const char* path, const std::vector<FileIdentity>& own_files, ReadBuffer* buffer,
                 FileDigest* result)
{
    ScopedDirectory here;
    ASSERT_EQ(platform_directory_open_path(".", &here.value), 0);
    digest_file(&here.value, path, path, own_files, buffer, result);
}

CompareOutcome compare_here(const char* first, const char* second, ReadBuffer* first_buffer,
                            ReadBuffer* second_buffer)
{
    ScopedDirectory here;
    EXPECT_EQ(platform_directory_open_path(".", &here.value), 0);
    FileIdentity expected;
    EXPECT_EQ(platform_file_identity(first, &expected), 0);
    return files_compare(&here.value, first, first, expected, second, first_buffer, second_buffer);
}

using FileDigester = TempDirTest;

TEST_F(FileDigester, DigestsWholeFilesAcrossBlocks)
{
    std::string big(READ_BLOCK_SIZE * 2 + 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 2654435761u >> 13);
    const std::string contents[] = {"abc", std::string(READ_BLOCK_SIZE, 'x'), big};
    ReadBuffer buffer;
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        write_file("f", content);
        FileDigest result;
        testing::internal::CaptureStderr();
        digest_here("f", {}, &buffer, &result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // messages wait for the walk
        EXPECT_EQ(result.outcome, DIGEST_DONE);
        EXPECT_EQ(hex(result.digest), md5_of(content));
        EXPECT_EQ(result.message, "");
    }
    EXPECT_EQ(md5_of("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FileDigester, OutcomesOtherThanADigest)
{
    write_file("empty", "");
    write_file("mine", "the run's own file");
    FileIdentity mine;
    ASSERT_EQ(platform_file_identity("mine", &mine), 0);
    struct Case {
        std::string path;
        DigestOutcome outcome;
        std::string message;
    };
    std::vector<Case> cases = {
        {"empty", DIGEST_EMPTY, ""},
        {"mine", DIGEST_OWN_FILE, ""},
        {".", DIGEST_SKIPPED, ""},
        {"missing", DIGEST_FAILED, "unable to create file missing: " + reason(CODE_NO_FILE) + "\n"},
        {"missing/x", DIGEST_FAILED, "unable to create file missing/x: " + reason(CODE_NO_DIRECTORY) + "\n"},
    };
#ifdef _WIN32
    // A device and a pipe, listed as files and replaced since: a size of 0
    // must not make them empty files for -0 to delete. Windows keeps pipes
    // in a folder of their own, which the digester is given whole.
    cases.push_back({"\\\\.\\NUL", DIGEST_SKIPPED, ""});
    std::string pipe_name = "\\\\.\\pipe\\tarnsift-digester-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    cases.push_back({pipe_name, DIGEST_SKIPPED, ""});
#else
    // As above, a device and a FIFO; and a link that replaced a file is not followed.
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    ASSERT_EQ(symlink("mine", "link"), 0);
    cases.push_back({"/dev/null", DIGEST_SKIPPED, ""});
    cases.push_back({"pipe", DIGEST_SKIPPED, ""});
    cases.push_back({"link", DIGEST_FAILED, "unable to create file link: " + reason("0x28") + "\n"});
#endif
    ReadBuffer buffer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FileDigest result;
        digest_here(c.path.c_str(), {FileIdentity{1, 1}, mine}, &buffer, &result);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.message, c.message);
    }
#ifdef _WIN32
    CloseHandle(pipe);
#endif
}

// A file whose length differs from the size it had when opened has no one
// digest. Kernel attribute files report a size of 4096 and hold far less,
// which is what a file truncated while it is read looks like.
TEST(FileDigesterChange, FileShorterThanItsSizeIsSkipped)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file that reads shorter than its size (/sys)";
#else
    const char* path = "/sys/kernel/address_bits";
    OpenFile probe;
    if (platform_open_read(path, &probe) != 0 || probe.size == 0)
        GTEST_SKIP() << path << " is not available here";
    platform_close(&probe);
    ReadBuffer buffer;
    FileDigest result;
    digest_here(path, {}, &buffer, &result);
    EXPECT_EQ(result.outcome, DIGEST_FAILED);
    EXPECT_EQ(result.message, std::string("file ") + path + " changed while it was read, skipped\n");
#endif
}

TEST_F(FileDigester, CompareTellsEqualFromDifferent)
{
    std::string block(READ_BLOCK_SIZE + 10, 'q');
    std::string late = block;
    late[READ_BLOCK_SIZE + 5] = 'r';  // differs only in the second block
    write_file("one", block);
    write_file("same", block);
    write_file("late", late);
    write_file("short", "q");
    ReadBuffer first;
    ReadBuffer second;
    EXPECT_EQ(compare_here("one", "same", &first, &second), COMPARE_EQUAL);
    EXPECT_EQ(compare_here("one", "late", &first, &second), COMPARE_DIFFERENT);
    EXPECT_EQ(compare_here("one", "short", &first, &second), COMPARE_DIFFERENT);
    // One file under two names is no second copy, however its names were found.
    ASSERT_EQ(link("one", "hard"), 0);
    EXPECT_EQ(compare_here("one", "hard", &first, &second), COMPARE_SAME);
    testing::internal::CaptureStderr();
    EXPECT_EQ(compare_here("one", "missing", &first, &second), COMPARE_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unable to compare one with missing: " + reason("0x2") + ", kept\n");
}

}  // namespace
