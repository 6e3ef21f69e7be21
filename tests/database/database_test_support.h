// Helpers shared by the database tests: a fresh temporary directory, files
// written and read whole, and the records a reader or fscanf finds in a file.
#pragma once

#include "database/database_file.h"
#include "support/record_scan.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// text as a death test's pattern that matches it literally: the characters
// special to either of GoogleTest's regular expressions behind a backslash.
inline std::string regex_quoted(const std::string& text)
{
    std::string quoted;
    for (char c : text) {
        if (strchr("\\^$.[](){}|*+?", c) != nullptr)
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// What reading a database file gives: the records as C strings, and how it ended.
inline bool operator==(const ScanOutcome& a, const ScanOutcome& b)
{
    return a.records == b.records && a.corrupt == b.corrupt;
}

inline std::ostream& operator<<(std::ostream& out, const ScanOutcome& outcome)
{
    out << outcome.records.size() << " records" << (outcome.corrupt ? ", corrupt" : ", end");
    for (const auto& [path, digest] : outcome.records)
        out << "\n  [" << path << "] [" << digest << "]";
    return out;
}

// The reference: the scan loop run by the C library itself.
inline ScanOutcome scan_with_fscanf(const std::string& file_name)
{
    FILE* file = fopen(file_name.c_str(), "rb");  // no line-end translation on any system
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << file_name;
        return ScanOutcome{};
    }
    ScanOutcome outcome = records_scan(file);
    fclose(file);
    return outcome;
}

inline ScanOutcome scan_with_reader(const std::string& file_name)
{
    ScanOutcome outcome;
    RecordReader reader;
    int err = record_reader_open(&reader, file_name.c_str());
    if (err != 0) {
        ADD_FAILURE() << "cannot open " << file_name << ": " << err;
        return outcome;
    }
    DatabaseRecord record;
    for (;;) {
        RecordStatus status = record_reader_next(&reader, &record);
        if (status == RECORD_READ) {
            EXPECT_EQ(record.path_length, strlen(record.path)) << record.path;
            EXPECT_EQ(record.digest_length, strlen(record.digest_text)) << record.digest_text;
            outcome.records.emplace_back(record.path, record.digest_text);
            continue;
        }
        EXPECT_NE(status, RECORD_FAILED);
        outcome.corrupt = status != RECORD_END;
        break;
    }
    record_reader_close(&reader);
    return outcome;
}

class DatabaseDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = temp_dir_make("tarnsift-db");
        ASSERT_FALSE(dir_.empty());
    }

    void TearDown() override { tree_remove(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void write_file(const std::string& file_name, const std::string& content)
    {
        file_write(file_name, content);
    }
    static std::string read_file(const std::string& file_name) { return file_read(file_name); }

    std::string dir_;
};
