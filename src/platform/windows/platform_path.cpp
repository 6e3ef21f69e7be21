#include "platform/windows/platform_win32.h"

#include "platform/unicode_text.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool drive_letter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// Adds the names of text from position from to names: "." and empty names
// dropped, ".." taking the last name away (never the root), every other
// name kept exactly as written, trailing dots and blanks included.
void names_add(const std::wstring& text, size_t from, std::vector<std::wstring>* names)
{
    while (from <= text.size()) {
        size_t end = text.find(L'\\', from);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring name = text.substr(from, end - from);
        if (name == L"..") {
            if (!names->empty())
                names->pop_back();
        } else if (!name.empty() && name != L".") {
            names->push_back(std::move(name));
        }
        from = end + 1;
    }
}

// The length of the root of a whole path with backslashes only: "C:\" or
// "\\server\share\" (or without the last backslash at the end); 0 for
// any other path.
size_t whole_root_length(const std::wstring& path)
{
    if (path.size() >= 2 && drive_letter(path[0]) && path[1] == L':')
        return path.size() >= 3 && path[2] == L'\\' ? 3 : 0;
    if (!starts_with(path, L"\\\\"))
        return 0;
    size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring::npos)
        return 0;
    size_t share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? path.size() : share_end + 1;
}

// The system's whole path for a designator without names of the user's:
// "." (the working directory), "\\" (the root of its drive) or "D:" (the
// working directory of drive D:).
std::wstring full_path_of(const wchar_t* designator)
{
    DWORD size = GetFullPathNameW(designator, 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    DWORD got = GetFullPathNameW(designator, size, full.data(), nullptr);
    if (got == 0 || got >= size)
        return std::wstring();
    full.resize(got);
    return full;
}

}  // namespace

std::wstring wide_text(const char* text)
{
    size_t length = strlen(text);
    std::u16string utf16;
    if (utf8_to_utf16(text, length, &utf16))
        return std::wstring(utf16.begin(), utf16.end());
    // Not UTF-8: a text in the ANSI code page, as catalogues written by
    // programs of that code page hold it. Every byte there is a character.
    int size = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(size), L'\0');
    size = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), size);
    wide.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return wide;
}

std::wstring wide_path(const char* path)
{
    std::wstring wide = wide_text(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\"))
        return wide;  // already in the form the system takes as it stands
    // The whole path is made here rather than by the system, which would
    // turn "nul", "con.txt" or "aux.c" into devices and drop the trailing
    // dots and blanks of names that Linux, WSL or git gave a file: only the
    // root comes from the system, every name stays as it was written.
    std::wstring base;
    size_t names_from = 0;
    if (whole_root_length(wide) > 0) {
        names_from = whole_root_length(wide);
    } else if (wide.size() >= 2 && drive_letter(wide[0]) && wide[1] == L':') {
        base = full_path_of(wide.substr(0, 2).c_str());
        names_from = 2;
    } else if (!wide.empty() && wide[0] == L'\\') {
        base = full_path_of(L"\\");
        names_from = 1;
    } else {
        base = full_path_of(L".");
    }
    const std::wstring& rooted = base.empty() ? wide : base;
    size_t root = whole_root_length(rooted);
    if (root == 0)
        return wide;  // no root to build on: the call given it answers the error
    std::vector<std::wstring> names;
    names_add(rooted, root, &names);
    if (!base.empty())
        names_add(wide, names_from, &names);
    // "\\?\" passes the path on as it is, up to 32767 characters.
    std::wstring whole = rooted.substr(0, root);
    if (whole.back() != L'\\')
        whole += L'\\';
    whole = drive_letter(whole[0]) ? L"\\\\?\\" + whole : L"\\\\?\\UNC\\" + whole.substr(2);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            whole += L'\\';
        whole += names[i];
    }
    return whole;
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

bool narrow_text(const wchar_t* text, std::string* narrow)
{
    narrow->clear();
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide calls take UTF-16");
    return utf16_to_utf8(reinterpret_cast<const char16_t*>(text), wcslen(text), narrow);
}
