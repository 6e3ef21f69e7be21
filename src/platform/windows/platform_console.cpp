#include "platform/status_line.h"
#include "platform/unicode_text.h"
#include "platform/windows/platform_win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// What the streams write to tell the console's reader to signal that all
// written before it is on the screen; never part of a message's text.
constexpr char DRAIN_MARK = '\0';

// The one status line of the run. The C library cannot hand a stream's
// writes to the program, so standard error, and standard output when it is
// on the same console, are put on a pipe whose one reader writes to the
// console: it erases the status line before any text, which is then never
// glued to it, and writes the text wide, so that every name shows right
// whatever the console's code page.
struct Console {
    std::mutex lock;
    bool active = false;
    StatusLine line;
    HANDLE screen = INVALID_HANDLE_VALUE;  // the console
    HANDLE pipe_read = INVALID_HANDLE_VALUE;
    HANDLE drained = nullptr;  // set by the reader when it met DRAIN_MARK
    bool out_shared = false;   // standard output goes through the pipe too
    std::string partial;       // the start of a character cut between two reads
};

Console console;

void screen_write(const std::wstring& text)
{
    const wchar_t* next = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD piece = left > 8192 ? 8192 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteConsoleW(console.screen, next, piece, &written, nullptr) || written == 0)
            return;  // the console went away: nothing more can be shown
        next += written;
        left -= written;
    }
}

size_t screen_width()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(console.screen, &info) && info.srWindow.Right > info.srWindow.Left)
        return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

// Called with the lock held. Blanks written over the line, which every
// console understands, escape sequences or not.
void erase_locked()
{
    if (status_line_erase(&console.line))
        screen_write(L"\r" + std::wstring(screen_width() - 1, L' ') + L"\r");
}

// UTF-8 bytes as the console shows them; a byte that starts no character is
// shown as "\xNN". A character cut at the end waits in *partial, which
// the next bytes of the same stream continue.
std::wstring screen_text(const std::string& bytes, std::string* partial)
{
    std::string text = *partial + bytes;
    partial->clear();
    std::u16string wide;
    size_t at = 0;
    while (at < text.size()) {
        auto lead = static_cast<unsigned char>(text[at]);
        size_t count = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (at + count > text.size() && lead >= 0xC0) {
            *partial = text.substr(at);
            break;
        }
        if (!utf8_to_utf16(text.data() + at, count, &wide)) {
            char shown[8];
            snprintf(shown, sizeof shown, "\\x%02x", lead);
            for (const char* c = shown; *c != '\0'; ++c)
                wide.push_back(static_cast<char16_t>(*c));
            count = 1;
        }
        at += count;
    }
    return std::wstring(wide.begin(), wide.end());
}

void text_show(const std::string& bytes)
{
    std::lock_guard<std::mutex> hold(console.lock);
    erase_locked();
    status_line_written(&console.line, bytes.data(), bytes.size());
    screen_write(screen_text(bytes, &console.partial));
}

void reader_run(void*)
{
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(console.pipe_read, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        std::string text(chunk, got);
        size_t from = 0;
        for (size_t mark = text.find(DRAIN_MARK); mark != std::string::npos; mark = text.find(DRAIN_MARK, from)) {
            text_show(text.substr(from, mark - from));
            SetEvent(console.drained);
            from = mark + 1;
        }
        text_show(text.substr(from));
    }
}

// Waits until all written so far to the streams is on the screen.
void console_drain()
{
    fflush(stdout);
    fflush(stderr);
    HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
    DWORD written = 0;
    if (WriteFile(pipe, &DRAIN_MARK, 1, &written, nullptr) && written == 1)
        WaitForSingleObject(console.drained, INFINITE);
}

void console_end_at_exit()
{
    console_drain();
    std::lock_guard<std::mutex> hold(console.lock);
    erase_locked();
}

bool handle_is_console(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool console_stream(FILE* stream)
{
    return console.active && (stream == stderr || (stream == stdout && console.out_shared));
}

bool platform_console_start()
{
    if (console.active || !handle_is_console(GetStdHandle(STD_ERROR_HANDLE)))
        return false;
    console.screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE pipe_write = INVALID_HANDLE_VALUE;
    console.drained = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (console.screen == INVALID_HANDLE_VALUE || console.drained == nullptr ||
        !CreatePipe(&console.pipe_read, &pipe_write, nullptr, 0)) {
        if (console.screen != INVALID_HANDLE_VALUE)
            CloseHandle(console.screen);
        if (console.drained != nullptr)
            CloseHandle(console.drained);
        console.screen = INVALID_HANDLE_VALUE;
        console.drained = nullptr;
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(pipe_write), _O_WRONLY | _O_BINARY);
    if (fd < 0 || platform_thread_start(reader_run, nullptr, 0) == nullptr) {
        // Without its reader the pipe would fill: the streams stay as they are.
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(pipe_write);
        CloseHandle(console.pipe_read);
        CloseHandle(console.screen);
        console.screen = INVALID_HANDLE_VALUE;
        return false;
    }
    console.out_shared = handle_is_console(GetStdHandle(STD_OUTPUT_HANDLE));
    _dup2(fd, _fileno(stderr));
    if (console.out_shared)
        _dup2(fd, _fileno(stdout));
    _close(fd);
    console.active = true;
    atexit(console_end_at_exit);
    return true;
}

ProgressState* platform_progress()
{
    return console.active ? &console.line.state : nullptr;
}

void platform_progress_begin(ProgressPhase phase, const char* where)
{
    if (!console.active)
        return;
    std::lock_guard<std::mutex> hold(console.lock);
    status_line_begin(&console.line, phase, where, platform_monotonic_ms());
}

void platform_progress_tick()
{
    if (!console.active)
        return;
    uint64_t now = platform_monotonic_ms();
    if (!status_line_due(&console.line, now))
        return;
    std::lock_guard<std::mutex> hold(console.lock);
    std::string text = status_line_draw(&console.line, now, screen_width());
    std::string none;
    if (!text.empty())
        screen_write(L"\r" + screen_text(text, &none));
}

void platform_progress_end(const char* log_name)
{
    if (!console.active)
        return;
    // The messages written before the end come before the summary.
    console_drain();
    std::lock_guard<std::mutex> hold(console.lock);
    erase_locked();
    std::string none;
    screen_write(screen_text(status_line_end(&console.line, platform_monotonic_ms(), log_name), &none));
}
