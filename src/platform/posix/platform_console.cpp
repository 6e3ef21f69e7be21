#include "platform/platform.h"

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

constexpr uint64_t REDRAW_INTERVAL_MS = 100;
constexpr const char ERASE_LINE[] = "\r\x1b[K";

// The one status line of the run. Standard output and standard error are
// replaced by streams that erase it before they write, so that no message is
// ever glued to it; it is drawn again on the next tick once the terminal's
// cursor is back at the start of a line.
struct Console {
    std::mutex lock;
    bool active = false;
    bool drawn = false;      // the status line is on the screen
    bool mid_line = false;   // a message was written without its line break yet
    uint64_t last_draw_ms = 0;
    ProgressState state;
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
    if (console.drawn)
        write_all(STDERR_FILENO, ERASE_LINE, sizeof ERASE_LINE - 1);
    console.drawn = false;
}

ssize_t stream_write(void* cookie, const char* bytes, size_t length)
{
    auto* stream = static_cast<ConsoleStream*>(cookie);
    std::lock_guard<std::mutex> hold(console.lock);
    if (stream->shares_terminal) {
        erase_locked();
        if (length > 0)
            console.mid_line = bytes[length - 1] != '\n';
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

// The status text for the state, at most width - 1 columns so the cursor
// never wraps to a new line; a long directory is cut from its start. Names
// are shown escaped: they must not drive the terminal, and their escapes are
// what takes the columns.
std::string status_text(const ProgressState& state, uint64_t now_ms, size_t width)
{
    size_t room = width > 0 ? width - 1 : 0;
    std::string where = terminal_escape(state.where);
    std::string text;
    if (state.phase == PROGRESS_WALK) {
        double seconds = static_cast<double>(now_ms - state.start_ms) / 1000.0;
        text = count_text(state.files) + " files, " + bytes_text(static_cast<double>(state.bytes));
        if (seconds >= 0.5)
            text += ", " + bytes_text(static_cast<double>(state.bytes) / seconds) + "/s";
        text += ", " + count_text(state.duplicates) + " duplicates";
        if (!where.empty()) {
            text += ": ";
            size_t used = terminal_columns(text);
            size_t left = room > used ? room - used : 0;
            if (terminal_columns(where) <= left)
                text += where;
            else if (left > 3)
                text += "..." + terminal_tail(where, left - 3);
        }
    } else {
        text = (state.phase == PROGRESS_LOAD ? "loading " : "saving ") + where + ": " +
               count_text(state.records) + " records";
    }
    return terminal_head(text, room);
}

void draw_locked(uint64_t now_ms)
{
    if (console.mid_line || console.state.phase == PROGRESS_NONE)
        return;
    std::string text = ERASE_LINE + status_text(console.state, now_ms, static_cast<size_t>(terminal_width()));
    write_all(STDERR_FILENO, text.data(), text.size());
    console.drawn = true;
    console.last_draw_ms = now_ms;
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
    return console.active ? &console.state : nullptr;
}

void platform_progress_begin(ProgressPhase phase, const char* where)
{
    if (!console.active)
        return;
    std::lock_guard<std::mutex> hold(console.lock);
    if (phase == PROGRESS_WALK && console.state.phase != PROGRESS_WALK)
        console.state.start_ms = platform_monotonic_ms();
    console.state.phase = phase;
    console.state.where = where;
    console.state.records = 0;
    // The first sight of a phase is drawn at the next tick, however recent the last draw.
    console.last_draw_ms = 0;
}

void platform_progress_tick()
{
    if (!console.active)
        return;
    uint64_t now = platform_monotonic_ms();
    if (now - console.last_draw_ms < REDRAW_INTERVAL_MS)
        return;
    fflush(stdout);
    std::lock_guard<std::mutex> hold(console.lock);
    draw_locked(now);
}

void platform_progress_end(const char* log_name)
{
    if (!console.active)
        return;
    fflush(stdout);
    std::lock_guard<std::mutex> hold(console.lock);
    erase_locked();
    const ProgressState& state = console.state;
    if (log_name != nullptr && state.start_ms != 0) {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.1f s",
                 static_cast<double>(platform_monotonic_ms() - state.start_ms) / 1000.0);
        std::string text = count_text(state.files) + " files, " + bytes_text(static_cast<double>(state.bytes)) +
                           " in " + seconds;
        if (state.cache_used)
            text += " (" + count_text(state.files - state.from_cache) + " read, " + count_text(state.from_cache) +
                    " from the digest cache)";
        text += ": " + count_text(state.duplicates) + " duplicates, " +
                bytes_text(static_cast<double>(state.duplicate_bytes)) + "; " +
                bytes_text(static_cast<double>(state.freed_bytes)) + " freed, " + count_text(state.deleted) +
                " deleted; details in " + terminal_escape(log_name) + "\n";
        write_all(STDERR_FILENO, text.data(), text.size());
    }
    console.state = ProgressState{};
    console.mid_line = false;
}
