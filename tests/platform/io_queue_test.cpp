#include "platform/platform.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ReadCase {
    uint64_t offset;
    size_t capacity;
};

class IoQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-io");
        ASSERT_FALSE(dir_.empty());
        for (int i = 0; i < 10000; ++i)
            data_ += static_cast<char>('a' + i * 7 % 26);
        file_write(dir_ + "/data", data_);
        file_write(dir_ + "/empty", "");
        ASSERT_EQ(dir_make(dir_ + "/sub"), 0);
        names_ = {"data", "empty", "sub", "missing"};
        if (mkfifo((dir_ + "/fifo").c_str(), 0644) == 0)
            names_.push_back("fifo");
        if (symlink("data", (dir_ + "/link").c_str()) == 0)
            names_.push_back("link");
        ASSERT_EQ(platform_directory_open_path(dir_.c_str(), &handle_.value), 0);
        queue_ = platform_io_queue_start();
    }
    void TearDown() override
    {
        platform_io_queue_stop(queue_);
        platform_directory_close(&handle_.value);
        tree_remove(dir_);
    }

    // Runs opens, reads and closes through queue and compares them with the
    // calls of their own.
    void requests_check(IoQueue* queue);

    std::string dir_;
    std::string data_;
    std::vector<std::string> names_;
    ScopedDirectory handle_;
    IoQueue* queue_ = nullptr;
};

// Opens, reads and closes run together, through the system's queue where
// there is one and one by one without, end as the calls of their own: the
// same errors, kinds, sizes, identities and bytes.
TEST_F(IoQueueTest, EveryRequestEndsAsItsOwnCallWould)
{
    for (IoQueue* queue : {queue_, static_cast<IoQueue*>(nullptr)})
        requests_check(queue);
}

void IoQueueTest::requests_check(IoQueue* queue)
{
    SCOPED_TRACE(queue != nullptr ? "through the queue" : "one by one");
    std::vector<struct OpenFile> files(names_.size());
    std::vector<IoRequest> opens(names_.size());
    for (size_t i = 0; i < names_.size(); ++i) {
        opens[i].kind = IO_OPEN;
        opens[i].directory = &handle_.value;
        opens[i].name = names_[i].c_str();
        opens[i].file = &files[i];
    }
    platform_io_run(queue, opens.data(), opens.size());
    for (size_t i = 0; i < names_.size(); ++i) {
        SCOPED_TRACE(names_[i]);
        ScopedFile alone;
        EXPECT_EQ(opens[i].err, platform_open_read_at(&handle_.value, names_[i].c_str(), &alone.value));
        EXPECT_EQ(files[i].handle != NO_HANDLE, opens[i].err == 0);
        if (opens[i].err != 0)
            continue;
        EXPECT_EQ(files[i].regular, alone.value.regular);
        EXPECT_EQ(files[i].size, alone.value.size);
        EXPECT_EQ(files[i].identity.device, alone.value.identity.device);
        EXPECT_EQ(files[i].identity.inode, alone.value.identity.inode);
    }
    ASSERT_EQ(opens[0].err, 0);
    EXPECT_EQ(files[0].size, data_.size());

    // Reads of the whole file, a middle, the end and past it, all at once.
    const ReadCase reads[] = {{0, 10001}, {4000, 100}, {9990, 64}, {10000, 16}, {20000, 16}, {64, 4096}};
    const size_t count = sizeof reads / sizeof reads[0];
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<IoRequest> requests(count);
    for (size_t i = 0; i < count; ++i) {
        buffers.emplace_back(reads[i].capacity);
        requests[i].kind = IO_READ;
        requests[i].file = &files[0];
        requests[i].offset = reads[i].offset;
        requests[i].buffer = buffers[i].data();
        requests[i].capacity = reads[i].capacity;
    }
    platform_io_run(queue, requests.data(), count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(reads[i].offset);
        const uint64_t offset = reads[i].offset;
        const size_t expected = offset >= data_.size() ? 0 : std::min(reads[i].capacity, data_.size() - offset);
        EXPECT_EQ(requests[i].err, 0);
        ASSERT_EQ(requests[i].got, expected);
        EXPECT_EQ(std::string(buffers[i].begin(), buffers[i].begin() + static_cast<std::ptrdiff_t>(expected)),
                  data_.substr(offset < data_.size() ? offset : 0, expected));
    }

    std::vector<IoRequest> closes;
    for (struct OpenFile& file : files) {
        if (file.handle == NO_HANDLE)
            continue;
        IoRequest close;
        close.kind = IO_CLOSE;
        close.file = &file;
        closes.push_back(close);
    }
    platform_io_run(queue, closes.data(), closes.size());
    for (const struct OpenFile& file : files)
        EXPECT_EQ(file.handle, NO_HANDLE);
}

// More requests than a queue holds at once still all run: here 150 opens of
// one file give 150 handles, and closing them lets the file be removed.
TEST_F(IoQueueTest, RunsLongerThanTheQueueAllEnd)
{
    const size_t count = 150;
    std::vector<struct OpenFile> files(count);
    std::vector<IoRequest> requests(count);
    for (size_t i = 0; i < count; ++i) {
        requests[i].kind = IO_OPEN;
        requests[i].directory = &handle_.value;
        requests[i].name = "data";
        requests[i].file = &files[i];
    }
    platform_io_run(queue_, requests.data(), count);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(requests[i].err, 0) << i;
        EXPECT_EQ(files[i].size, data_.size());
        for (size_t j = 0; j < i; ++j)
            ASSERT_NE(files[i].handle, files[j].handle);
        requests[i] = IoRequest{};
        requests[i].kind = IO_CLOSE;
        requests[i].file = &files[i];
    }
    platform_io_run(queue_, requests.data(), count);
    for (const struct OpenFile& file : files)
        EXPECT_EQ(file.handle, NO_HANDLE);
    // On Windows a handle left open would keep the file from being removed.
    EXPECT_EQ(remove((dir_ + "/data").c_str()), 0);
}

}  // namespace
