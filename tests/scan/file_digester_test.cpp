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

// A file opened without its status reads a whole chunk first: fewer bytes
// are the whole file; a whole chunk asks the status, which settles what is
// not to be read on, as an open would, and a file shorter now than the bytes
// read as changed.
TEST_F(FileDigester, FirstChunkOfAFileOpenedBare)
{
    constexpr size_t CHUNK = 65536;
    struct Case {
        const char* name;
        size_t size;            // of the file written
        bool own;               // the file is one of the run's own
        size_t truncated_to;    // after the read, when not SIZE_MAX
        bool read_on;           // the chunk is to be hashed
        DigestOutcome outcome;  // when not
        bool last;
        uint64_t size_after;    // the file's size as judged
    };
    const Case cases[] = {
        {"short", 100, false, SIZE_MAX, true, DIGEST_DONE, true, 100},
        {"one byte short of a chunk", CHUNK - 1, false, SIZE_MAX, true, DIGEST_DONE, true, CHUNK - 1},
        {"empty", 0, false, SIZE_MAX, false, DIGEST_EMPTY, true, 0},
        {"exactly a chunk", CHUNK, false, SIZE_MAX, true, DIGEST_DONE, false, CHUNK},
        {"more than a chunk", CHUNK + 4464, false, SIZE_MAX, true, DIGEST_DONE, false, CHUNK + 4464},
        {"own file", CHUNK + 1, true, SIZE_MAX, false, DIGEST_OWN_FILE, false, CHUNK + 1},
        {"truncated after the read", CHUNK + 1, false, 1000, false, DIGEST_FAILED, true, 1000},
    };
    ScopedDirectory here;
    ASSERT_EQ(platform_directory_open_path(".", &here.value), 0);
    std::vector<unsigned char> bytes(CHUNK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Windows lets no one else write a file while it is open for reading here.
        if (c.truncated_to != SIZE_MAX)
            continue;
#endif
        write_file("f", std::string(c.size, 'b'));
        FileIdentity identity;
        ASSERT_EQ(platform_file_identity("f", &identity), 0);
        std::vector<FileIdentity> own = {FileIdentity{1, 1}};
        if (c.own)
            own.push_back(identity);
        ScopedFile file;
        ASSERT_EQ(platform_open_read_bare_at(&here.value, "f", &file.value), 0);
        DigestChunk chunk;
        chunk.bytes = bytes.data();
        chunk.capacity = CHUNK;
        size_t got = 0;
        ASSERT_EQ(platform_read_at(&file.value, 0, chunk.bytes, chunk.capacity, &got), 0);
        if (c.truncated_to != SIZE_MAX)
            write_file("f", std::string(c.truncated_to, 'b'));
        FileDigest result;
        result.outcome = DIGEST_DONE;
        EXPECT_EQ(digest_first_chunk_read(0, got, "f", own, &file.value, &chunk, &result), c.read_on);
        if (!c.read_on) {
            EXPECT_EQ(result.outcome, c.outcome);
        }
        EXPECT_EQ(result.message, c.outcome == DIGEST_FAILED ? "file f changed while it was read, skipped\n" : "");
        EXPECT_EQ(chunk.last, c.last);
        EXPECT_EQ(file.value.size, c.size_after);
    }
    // A failed read, and a device in a file's place, which the status shows.
    ScopedFile file;
    ASSERT_EQ(platform_open_read_bare_at(&here.value, "f", &file.value), 0);
    DigestChunk chunk;
    chunk.bytes = bytes.data();
    chunk.capacity = CHUNK;
    FileDigest result;
    // 2 is the code of a missing file on both systems.
    EXPECT_FALSE(digest_first_chunk_read(2, 0, "f", {}, &file.value, &chunk, &result));
    EXPECT_EQ(result.outcome, DIGEST_FAILED);
    EXPECT_EQ(result.message, "unable to read file f: " + reason(CODE_NO_FILE) + "\n");
#ifndef _WIN32
    ScopedFile device;
    ASSERT_EQ(platform_open_read_bare_at(&here.value, "/dev/zero", &device.value), 0);
    EXPECT_FALSE(digest_first_chunk_read(0, CHUNK, "/dev/zero", {}, &device.value, &chunk, &result));
    EXPECT_EQ(result.outcome, DIGEST_SKIPPED);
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
