// Files and directories for tests: fresh temporary directories, whole files
// written and read, directory listings and permission bits.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Makes a fresh directory under $TMPDIR (or /tmp) named after prefix; "" on failure.
inline std::string temp_dir_make(const char* prefix)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        return std::string();
    return buffer.data();
}

// Gives back the rights a test may have taken away, then removes depth first.
inline void tree_remove(const std::string& path)
{
    nftw(path.c_str(), [](const char* p, const struct stat* st, int type, FTW*) {
        if (type == FTW_D || type == FTW_DNR)
            chmod(p, (st->st_mode & 07777) | S_IRWXU);
        return 0;
    }, 32, FTW_PHYS);
    nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) {
        remove(p);
        return 0;
    }, 32, FTW_DEPTH | FTW_PHYS);
}

// Makes the parent directories of path.
inline void parents_make(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

// Writes a whole file, making its parent directories.
inline void file_write(const std::string& path, const std::string& content)
{
    parents_make(path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    ASSERT_TRUE(file.good()) << path;
}

inline std::string file_read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// The permission bits of the file path names.
inline mode_t file_mode(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The names in a directory, sorted, so that a left-over temporary file shows.
inline std::vector<std::string> directory_names(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return names;
    while (dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}
