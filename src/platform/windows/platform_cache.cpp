#include "platform/windows/platform_win32.h"

#include <sddl.h>

#include <cstdlib>
#include <cwchar>

namespace {

// The security of the cache's directories and files: a protected list
// (nothing inherited from above) with one entry, full control for the user
// running the program, which a directory hands on to every file and folder
// made inside. Only that user, and no administrator or service short of
// taking ownership, may use them: the equivalent of mode 0700 for a directory
// and 0600 for a file. 0 or the error code.
int private_security(bool directory, SECURITY_ATTRIBUTES* attributes, PSECURITY_DESCRIPTOR* descriptor)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return last_error();
    alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    int err = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) ? 0 : last_error();
    CloseHandle(token);
    if (err != 0)
        return err;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid))
        return last_error();
    std::wstring sddl = std::wstring(directory ? L"D:P(A;OICI;FA;;;" : L"D:P(A;;FA;;;") + sid + L")";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor, nullptr))
        return last_error();
    attributes->nLength = sizeof *attributes;
    attributes->lpSecurityDescriptor = *descriptor;
    attributes->bInheritHandle = FALSE;
    return 0;
}

// Makes the directory at wide with security, and its missing parents too.
int directory_make(const std::wstring& wide, SECURITY_ATTRIBUTES* security)
{
    if (CreateDirectoryW(wide.c_str(), security) || GetLastError() == ERROR_ALREADY_EXISTS)
        return 0;
    if (GetLastError() != ERROR_PATH_NOT_FOUND)
        return last_error();
    size_t separator = wide.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator + 1 >= wide.size())
        return static_cast<int>(ERROR_PATH_NOT_FOUND);
    int err = directory_make(wide.substr(0, separator), security);
    if (err != 0)
        return err;
    if (CreateDirectoryW(wide.c_str(), security) || GetLastError() == ERROR_ALREADY_EXISTS)
        return 0;
    return last_error();
}

}  // namespace

int platform_cache_directory(std::string* path)
{
    // Local, not roaming: a cache of this machine's files has no use elsewhere.
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return static_cast<int>(ERROR_ENVVAR_NOT_FOUND);
    std::string narrow;
    // Only an absolute place is taken: "C:\..." or "\\server\...".
    bool absolute = (length >= 3 && base[1] == L':' && base[2] == L'\\') || (base[0] == L'\\' && base[1] == L'\\');
    if (!absolute || !narrow_text(base, &narrow))
        return static_cast<int>(ERROR_ENVVAR_NOT_FOUND);
    if (narrow.back() != '\\')
        narrow += '\\';
    *path = narrow + "tarnsift";
    return 0;
}

int platform_volume_trust(const DirectoryHandle* directory, const VolumeTrust* parent, VolumeTrust* trust)
{
    HANDLE handle = handle_of(directory->handle);
    FILE_ID_INFO id;
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        trust->device = 0;
        trust->trusted = false;
        return last_error();
    }
    if (parent != nullptr && parent->device == id.VolumeSerialNumber) {
        *trust = *parent;
        return 0;
    }
    trust->device = id.VolumeSerialNumber;
    trust->trusted = false;
    // NTFS and ReFS keep a file's id for its life and stamp its times in
    // 100 ns steps; FAT and exFAT make ids up from where entries lie, and
    // network shares answer what their server has.
    wchar_t file_system[MAX_PATH + 1];
    if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1))
        return last_error();
    trust->trusted = wcscmp(file_system, L"NTFS") == 0 || wcscmp(file_system, L"ReFS") == 0;
    return 0;
}

int64_t platform_change_clock()
{
    // File systems stamp times from the system time, which moves on at each
    // clock interrupt; the time read here may be finer. One increment of that
    // clock earlier, it is no later than the stamp of any change still to come.
    static const int64_t increment = [] {
        DWORD adjustment = 0, step = 0;
        BOOL disabled = TRUE;
        return GetSystemTimeAdjustment(&adjustment, &step, &disabled) && step > 0 ? static_cast<int64_t>(step)
                                                                                  : int64_t(156250);
    }();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int64_t ticks = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return filetime_nanoseconds(ticks - increment);
}

int platform_identity_at(const DirectoryHandle* directory, const char* name, FileIdentity* identity, bool* readable)
{
    // Windows tells a file's id and change time only through a handle, and
    // whether a read would be refused (by the file's rights, or by another
    // program holding it unshared) only by an open: the file is opened as the
    // read opens it, but not a byte is read.
    *readable = false;
    struct OpenFile file;
    int err = platform_open_read_at(directory, name, &file);
    if (err != 0)
        return err;
    *identity = file.identity;
    *readable = file.regular;
    platform_close(&file);
    return 0;
}

int platform_directory_make_private(const char* path)
{
    SECURITY_ATTRIBUTES security{};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    int err = private_security(true, &security, &descriptor);
    if (err != 0)
        return err;
    std::wstring wide = wide_path(path);
    while (wide.size() > 1 && wide.back() == L'\\')
        wide.pop_back();
    err = directory_make(wide, &security);
    LocalFree(descriptor);
    if (err != 0)
        return err;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : static_cast<int>(ERROR_DIRECTORY);
}

int platform_read_whole(const char* path, FileBytes* file)
{
    platform_file_bytes_release(file);
    // Shared for deletion, so a run replacing the file meanwhile is not held up.
    HANDLE handle = CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    int err = regular_file_info(handle, &info);
    uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (err == 0 && size >= SIZE_MAX / 2)
        err = static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
    size_t capacity = err == 0 ? static_cast<size_t>(size) : 0;
    if (err == 0) {
        file->bytes = static_cast<unsigned char*>(_aligned_malloc(capacity > 0 ? capacity : 1, 64));
        if (file->bytes == nullptr)
            err = static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
    }
    size_t got = 0;
    while (err == 0 && got < capacity) {
        size_t left = capacity - got;
        DWORD piece = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD read = 0;
        if (!ReadFile(handle, file->bytes + got, piece, &read, nullptr))
            err = last_error();
        else if (read == 0)
            break;
        else
            got += read;
    }
    CloseHandle(handle);
    file->size = got;
    if (err != 0)
        platform_file_bytes_release(file);
    return err;
}

void platform_file_bytes_release(FileBytes* file)
{
    _aligned_free(file->bytes);
    file->bytes = nullptr;
    file->size = 0;
}

int platform_replace_private(const char* path, const void* bytes, size_t length)
{
    SECURITY_ATTRIBUTES security{};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    int err = private_security(false, &security, &descriptor);
    if (err != 0)
        return err;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
        unsigned char random[6];
        if (!platform_random(random, sizeof random)) {
            err = static_cast<int>(ERROR_GEN_FAILURE);
            break;
        }
        temp = std::string(path) + ".tmp";
        for (unsigned char byte : random)
            temp += letters[byte % 36];
        // The file carries the private security itself, whatever the
        // directory it is made in (TARNSIFT_CACHE may name any).
        handle = CreateFileW(wide_path(temp).c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (handle == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) {
            err = last_error();
            break;
        }
    }
    LocalFree(descriptor);
    if (handle == INVALID_HANDLE_VALUE)
        return err;
    platform_exit_removal_add(temp);
    const char* next = static_cast<const char*>(bytes);
    while (err == 0 && length > 0) {
        DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(handle, next, piece, &written, nullptr))
            err = last_error();
        else if (written == 0)
            err = static_cast<int>(ERROR_WRITE_FAULT);
        next += written;
        length -= written;
    }
    if (!CloseHandle(handle) && err == 0)
        err = last_error();
    // A link in the file's place is replaced by the rename, not followed.
    // A run reading the old file at that moment holds it for as long as a
    // read takes: the rename is tried again meanwhile.
    for (int attempt = 0; err == 0; ++attempt) {
        if (MoveFileExW(wide_path(temp).c_str(), wide_path(path).c_str(), MOVEFILE_REPLACE_EXISTING))
            break;
        DWORD why = GetLastError();
        if ((why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION) || attempt >= 100)
            err = last_error();
        else
            Sleep(1);
    }
    if (err != 0)
        DeleteFileW(wide_path(temp).c_str());
    platform_exit_removal_drop(temp);
    return err;
}
