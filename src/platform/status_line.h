// The status line and the summary that replaces it, the same on every
// system's console: their texts, and when the line is drawn, erased and
// ended. Each system's console code writes what these answer; never included
// above src/platform.
#pragma once

#include "platform/platform.h"

// The status text for the state, at most width - 1 columns so the cursor
// never wraps to a new line; a long directory is cut from its start. Names
// are shown escaped: they must not drive the terminal, and their escapes are
// what takes the columns.
std::string status_text(const ProgressState& state, uint64_t now_ms, size_t width);
// The summary line of a walk that ends now, with its line break.
std::string summary_text(const ProgressState& state, uint64_t now_ms, const char* log_name);

// The status line of a run: what it shows, and where the screen stands.
// The console code keeps one, and calls the procedures below under its lock.
struct StatusLine {
    ProgressState state;
    bool drawn = false;     // the status line is on the screen
    bool mid_line = false;  // text was written without its line break yet
    uint64_t last_draw_ms = 0;
};

// Starts a phase at now_ms (where names its file or directory); the line is
// drawn at the next tick, however recent the last drawing.
void status_line_begin(StatusLine* line, ProgressPhase phase, const char* where, uint64_t now_ms);
// Whether a tick at now_ms draws the line again: the last drawing is 100 ms old or more.
bool status_line_due(const StatusLine* line, uint64_t now_ms);
// The text to draw in place of the line at now_ms on a screen width columns
// wide, the line then counted as drawn; "" when it is not drawn now, while
// a message waits for its line break or before any phase began.
std::string status_line_draw(StatusLine* line, uint64_t now_ms, size_t width);
// Whether the line is on the screen and must be erased before other text;
// it is counted as erased from then on.
bool status_line_erase(StatusLine* line);
// Notes text of length bytes written where the line was (erased before):
// until a line break ends it, the line is not drawn over it.
void status_line_written(StatusLine* line, const char* bytes, size_t length);
// Ends the phases at now_ms: the summary to write in the line's place after
// a walk (log_name not null), else ""; the line starts afresh afterwards.
std::string status_line_end(StatusLine* line, uint64_t now_ms, const char* log_name);
