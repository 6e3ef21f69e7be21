#include "platform/windows/platform_win32.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

const char PATH_SEPARATOR = '\\';

bool platform_error_missing(int err)
{
    switch (static_cast<DWORD>(err)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:      // a drive with no medium in it
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:      // a file where a directory was expected
        return true;
    default:
        return false;
    }
}

bool platform_error_link(int err)
{
    return static_cast<DWORD>(err) == ERROR_LINK_REFUSED;
}

bool platform_error_busy(int err)
{
    // LockFileEx told not to wait answers this while another holds the range.
    return static_cast<DWORD>(err) == ERROR_LOCK_VIOLATION;
}

int platform_stream_error()
{
    // The runtime's streams write through WriteFile, whose failure is the last error.
    return last_error();
}

int platform_error_no_memory()
{
    return static_cast<int>(ERROR_NOT_ENOUGH_MEMORY);
}

int platform_error_write()
{
    return static_cast<int>(ERROR_WRITE_FAULT);
}

bool platform_command_line(std::string* line, bool* whole)
{
    // The wide line, as the user typed it whatever the ANSI code page.
    *whole = narrow_text(GetCommandLineW(), line);
    return true;
}

namespace {

UINT console_code_page = 0;  // the console's output code page before the run, 0 when unchanged

void console_code_page_restore()
{
    fflush(stdout);
    if (console_code_page != 0)
        SetConsoleOutputCP(console_code_page);
}

bool is_console(DWORD which)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void platform_process_start()
{
    // The C library has no line buffering on Windows (its _IOLBF buffers
    // fully), and buffers standard error too when it is not a console: both
    // unbuffered, so the lines and the error messages reach a file both go
    // to in the order they happened.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    // The text is UTF-8; a console shows it so, whatever names it holds, and
    // gets its code page back when the run ends.
    if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
        UINT before = GetConsoleOutputCP();
        if (before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            console_code_page = before;
            atexit(console_code_page_restore);
        }
    }
    // Text goes out byte for byte, lines ending in "\n" as on every platform,
    // so output piped to a file or another program is the same everywhere.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A drive without its medium answers an error instead of asking the user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

size_t platform_address_space_left()
{
    // A 64-bit process has no limit of its own on address space here; a job
    // object's limit on committed memory shows as refused allocations.
    return SIZE_MAX;
}

int platform_cpu_count()
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return __builtin_popcountll(static_cast<unsigned long long>(process_mask));
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<int>(count) : 1;
}

int platform_memory_advise_large(void*, size_t)
{
    // Large pages on Windows need a privilege a user seldom has and memory
    // set aside when it is allocated; the advice has nothing to act on.
    return 0;
}

void* platform_memory_aligned(size_t alignment, size_t size)
{
    return _aligned_malloc(size, alignment);
}

void platform_memory_free(void* block)
{
    _aligned_free(block);
}

MemoryPrefault* platform_memory_prefault_begin(const MemoryRange*, size_t)
{
    // No call faults pages in without touching them; the pages fault in on
    // first write, as they would without the advice.
    return nullptr;
}

void platform_memory_prefault_end(MemoryPrefault*) {}

void platform_system_time(SystemTime* out)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    out->year = now.wYear;
    out->month = now.wMonth;
    out->day_of_week = now.wDayOfWeek;
    out->day = now.wDay;
    out->hour = now.wHour;
    out->minute = now.wMinute;
    out->second = now.wSecond;
    out->milliseconds = now.wMilliseconds;
}

uint64_t platform_monotonic_ms()
{
    return GetTickCount64();
}

std::vector<FileIdentity> platform_standard_stream_files()
{
    std::vector<FileIdentity> files;
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        BY_HANDLE_FILE_INFORMATION info;
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(handle, &info)) {
            FileIdentity identity;
            identity_from_handle(handle, info, &identity);
            files.push_back(identity);
        }
    }
    return files;
}
