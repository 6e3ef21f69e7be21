// Expected run logs for the end-to-end tests of the commands.
#pragma once

#include "e2e/e2e_support.h"

#include <dirent.h>
#ifndef _WIN32
#include <ftw.h>
#endif

#include <algorithm>

#include <regex>
#include <string>
#include <vector>

const char* const LOG_STARS = "*** *** *** *** *** *** *** *** *** *** *** ***";
const char* const MD5_ABC = "900150983cd24fb0d6963f7d28e17f72";
const char* const MD5_DEF = "4ed9407630eb1000c0f6b63842defa7d";
const char* const MD5_GHI = "826bbc5d0522f5f20a1da4b60fa8c871";
const char* const MD5_XYZ = "d16fb36f0911f878998c136191af705e";

// The header of a log written by a run of the binary with args.
inline std::string log_header(const std::vector<std::string>& args)
{
    std::string line = program_line(TARNSIFT_BINARY, args);
    return std::string(LOG_STARS) + "\n\nTarnwick 1.4 LOG\nCommand line: " + line + "\n\n";
}

struct ScanFigures {
    int files = 0;
    int directories = 0;
    int duplicates = 0;
    int deleted = 0;
    const char* space = "0 B by the duplicates; 0 B freed";
};

// The statistics block of -c and -a ("Added") or -v ("New"), then the
// elapsed-time line as mask_elapsed leaves it.
inline std::string scan_block(const char* counted, const std::string& target, const std::string& path,
                              const ScanFigures& f)
{
    char text[1024];
    snprintf(text, sizeof text,
             "\nStadistical data...\n\n       Target:   %s\n         Path:   %s\n  Files found:   %i\n"
             "  Directories:   %i\n%13s:   %i\n   Duplicated:   %i\n      Deleted:   %i\n  Space taken:   %s\n",
             target.c_str(), path.c_str(), f.files, f.directories, counted, f.files - f.duplicates,
             f.duplicates, f.deleted, f.space);
    return std::string(text) + " Time elapsed:   HH:MM:SS.ms\n\n" + LOG_STARS + "\n\n";
}

inline std::string new_files_block(const std::string& target, const std::string& external, int fresh,
                                   int duplicates)
{
    return "\nStadistical data...\n\n       Target:   " + target + "\n  External db:   " + external +
           "\n          New:   " + std::to_string(fresh) + "\n   Duplicated:   " + std::to_string(duplicates) +
           "\n Time elapsed:   HH:MM:SS.ms\n\n" + LOG_STARS + "\n\n";
}

// The log text with the elapsed time, the one part that differs between runs,
// replaced by "HH:MM:SS.ms" once it has the right form.
inline std::string mask_elapsed(const std::string& log)
{
    static const std::regex elapsed(" Time elapsed:   [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\n");
    return std::regex_replace(log, elapsed, " Time elapsed:   HH:MM:SS.ms\n");
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every name under the working directory with its kind and, for a regular
// file, its contents (run logs with the elapsed time masked). On POSIX the
// kind is the mode bits mode_mask keeps; Windows has none to show, and tells
// a directory from a file only.
#ifdef _WIN32
inline std::string tree_snapshot(unsigned)
{
    struct Walk {
        static void directory(const std::string& path, std::string* out)
        {
            *out += path + " (directory)\n";
            std::vector<std::pair<std::string, bool>> children;
            WIN32_FIND_DATAW data;
            HANDLE search = FindFirstFileW((long_path(path) + L"\\*").c_str(), &data);
            if (search == INVALID_HANDLE_VALUE)
                return;
            do {
                std::wstring name = data.cFileName;
                if (name != L"." && name != L"..")
                    children.emplace_back(utf8_of(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
            } while (FindNextFileW(search, &data));
            FindClose(search);
            std::sort(children.begin(), children.end());
            for (const auto& [name, is_directory] : children) {
                std::string child = path + "/" + name;
                if (is_directory) {
                    directory(child, out);
                    continue;
                }
                std::string content = file_read(child);
                *out += child + " = " + (child.ends_with(".log") ? mask_elapsed(content) : content) + "\n";
            }
        }
    };
    std::string result;
    Walk::directory(".", &result);
    return result;
}
#else
inline std::string tree_snapshot(unsigned mode_mask)
{
    static std::string* out = nullptr;
    static unsigned mask = 0;
    std::string result;
    out = &result;
    mask = mode_mask;
    nftw(".", [](const char* path, const struct stat* st, int type, FTW*) {
        *out += path;
        if (type == FTW_SL) {
            *out += " -> link\n";
        } else if (type == FTW_F && S_ISREG(st->st_mode)) {
            std::string content = file_read(path);
            *out += " = " + (std::string(path).ends_with(".log") ? mask_elapsed(content) : content) + "\n";
        } else {
            *out += " (" + std::to_string(st->st_mode & mask) + ")\n";
        }
        return 0;
    }, 32, FTW_PHYS);
    out = nullptr;
    return result;
}
#endif
