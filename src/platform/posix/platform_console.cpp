#include "platform/status_line.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char ERASE_LINE[] = "\r\x1b[K";

// The one status line of the run. Standard output and standard error are
// replaced by streams that erase it before they write, so that no message is
// ever glued to it; it is drawn again on the next tick once the terminal's
// cursor is back at the start of a line.
struct Console {
    std::mutex lock;
    bool active = false;
    StatusLine line;
};

Console console;

// A terminal stream: the descriptor it writes to, and whether that is the
// terminal the status line is on.
struct ConsoleStream {
    int fd = -1;
    bool shares_terminal = false;
};

ConsoleStream out_stream;
ConsoleStream err_stream;

void write_all(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // the terminal went away: nothing more can be shown
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

// Called with the lock held.
void erase_locked()
{
    if (status_line_erase(&console.line))
        write_all(STDERR_FILENO, ERASE_LINE, sizeof ERASE_LINE - 1);
}

ssize_t stream_write(void* cookie, const char* bytes, size_t length)
{
    auto* stream = static_cast<ConsoleStream*>(cookie);
    std::lock_guard<std::mutex> hold(console.lock);
    if (stream->shares_terminal) {
        erase_locked();
        status_line_written(&console.line, bytes, length);
    }
    write_all(stream->fd, bytes, length);
    return static_cast<ssize_t>(length);
}

// The replacement stream over fd, buffered as the one it replaces.
FILE* stream_open(ConsoleStream* stream, int fd, bool shares_terminal, int buffering)
{
    stream->fd = fd;
    stream->shares_terminal = shares_terminal;
    cookie_io_functions_t functions = {};
    functions.write = stream_write;
    FILE* file = fopencookie(stream, "w", functions);
    if (file != nullptr)
        setvbuf(file, nullptr, buffering, buffering == _IONBF ? 0 : BUFSIZ);
    return file;
}

void console_end_at_exit()
{
    fflush(stdout);
    std::lock_guard<std::mutex> hold(console.lock);
    erase_locked();
}

int terminal_width()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace

uint64_t platform_monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

bool platform_console_start()
{
    if (console.active || isatty(STDERR_FILENO) != 1)
        return false;
    fflush(stdout);
    fflush(stderr);
    FILE* err = stream_open(&err_stream, STDERR_FILENO, true, _IONBF);
    FILE* out = stream_open(&out_stream, STDOUT_FILENO, isatty(STDOUT_FILENO) == 1, _IOLBF);
    if (err == nullptr || out == nullptr) {
        if (err != nullptr)
            fclose(err);
        if (out != nullptr)
            fclose(out);
        return false;
    }
    stdout = out;
    stderr = err;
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
    fflush(stdout);
    std::lock_guard<std::mutex> hold(console.lock);
    std::string text = status_line_draw(&console.line, now, static_cast<size_t>(terminal_width()));
    if (!text.empty()) {
        text.insert(0, ERASE_LINE);
        write_all(STDERR_FILENO, text.data(), text.size());
    }
}

void platform_progress_end(const char* log_name)
{
    if (!console.active)
        return;
    fflush(stdout);
    std::lock_guard<std::mutex> hold(console.lock);
    erase_locked();
    std::string summary = status_line_end(&console.line, platform_monotonic_ms(), log_name);
    write_all(STDERR_FILENO, summary.data(), summary.size());
}
