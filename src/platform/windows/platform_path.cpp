#include "platform/windows/platform_win32.h"

#include <cstring>

namespace {

// Past this length a path no longer reaches every call as it is written: a
// directory must leave room for an 8.3 name under it within MAX_PATH.
constexpr size_t SHORT_PATH_LIMIT = MAX_PATH - 12;

std::wstring widen(const char* text)
{
    // The ANSI code page, the one the narrow calls read paths in, so a name
    // reaches the same file by either call.
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    length = MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
    return wide;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::wstring wide_path(const char* path)
{
    std::wstring wide = widen(path);
    // The whole path as the system itself makes it of what it is given: the
    // working directory put before a relative path, "/" turned to "\", "."
    // and ".." resolved, trailing dots and blanks dropped from each name.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return wide;  // the call given it answers the error
    std::wstring full(size, L'\0');
    DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size)
        return wide;
    full.resize(got);
    if (full.size() < SHORT_PATH_LIMIT || starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
        return full;
    // Longer paths go whole after "\\?\", which the wide calls take up to
    // 32767 characters, and which no name is cut from or resolved in.
    if (starts_with(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool platform_path_separator(char c)
{
    return c == '\\' || c == '/';
}

size_t platform_path_root_length(const char* path)
{
    auto separator = [](char c) { return platform_path_separator(c); };
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    size_t root = 0;
    int names = 2;  // a share: its server and share names
    // "\\?\" and "\\.\" before a drive, "UNC\" and a share, or a device.
    if (separator(path[0]) && separator(path[1]) && (path[2] == '?' || path[2] == '.') && separator(path[3])) {
        root = 4;
        if (strncmp(path + root, "UNC", 3) == 0 && separator(path[root + 3]))
            root += 4;
        else if (letter(path[root]) && path[root + 1] == ':' && separator(path[root + 2]))
            return root + 3;
        else
            names = 1;
    } else if (separator(path[0]) && separator(path[1])) {
        root = 2;
    } else if (letter(path[0]) && path[1] == ':') {
        // "C:name" is relative to the working directory of drive C:.
        return separator(path[2]) ? 3 : 0;
    } else {
        return separator(path[0]) ? 1 : 0;  // the root of the working directory's drive
    }
    // The names, each with the separator after it.
    for (; names > 0; --names) {
        while (path[root] != '\0' && !separator(path[root]))
            ++root;
        if (path[root] != '\0')
            ++root;
    }
    return root;
}

std::string narrow_name(const wchar_t* name)
{
    // Characters the code page lacks turn into "?", as the narrow calls give them.
    int length = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    length = WideCharToMultiByte(CP_ACP, 0, name, -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
    return narrow;
}
