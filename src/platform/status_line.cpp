/*
 * Builds the status line's text and the closing summary from a ProgressState, and keeps the
 * StatusLine's bookkeeping of when the console draws. A phase starts with status_line_begin, and
 * each tick asks status_line_due and then status_line_draw. Other output passes through
 * status_line_erase and status_line_written, and status_line_end returns the summary and resets
 * the state. These functions only return text; the console code writes it.
 */
#include "platform/status_line.h"

#include <cstdio>

std::string status_text(const ProgressState& state, uint64_t now_ms, size_t width)
{
    // Width 0 leaves no room instead of wrapping around below zero.
    size_t room = width > 0 ? width - 1 : 0;
    std::string where = terminal_escape(state.where);
    std::string text;
    if (state.phase == PROGRESS_WALK) {
        double seconds = static_cast<double>(now_ms - state.start_ms) / 1000.0;
        text = count_text(state.files) + " files, " + bytes_text(static_cast<double>(state.bytes));
        // The rate waits for half a second of walking, so a tiny first interval cannot show an
        // inflated rate.
        if (seconds >= 0.5)
            text += ", " + bytes_text(static_cast<double>(state.bytes) / seconds) + "/s";
        text += ", " + count_text(state.duplicates) + " duplicates";
        if (!where.empty()) {
            text += ": ";
            size_t used = terminal_columns(text);
            size_t left = room > used ? room - used : 0;
            // With 30 columns of room and 20 used, 10 are left: a longer directory shows as "..."
            // and its last 7 columns, and with 3 or fewer left it is dropped.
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

std::string summary_text(const ProgressState& state, uint64_t now_ms, const char* log_name)
{
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(now_ms - state.start_ms) / 1000.0);
    std::string text = count_text(state.files) + " files, " + bytes_text(static_cast<double>(state.bytes)) + " in " +
                       seconds;
    // from_cache counts files within files, so the difference is the files actually read.
    if (state.cache_used)
        text += " (" + count_text(state.files - state.from_cache) + " read, " + count_text(state.from_cache) +
                " from the digest cache)";
    return text + ": " + count_text(state.duplicates) + " duplicates, " +
           bytes_text(static_cast<double>(state.duplicate_bytes)) + "; " +
           bytes_text(static_cast<double>(state.freed_bytes)) + " freed, " + count_text(state.deleted) +
           " deleted; details in " + terminal_escape(log_name) + "\n";
}

namespace {

constexpr uint64_t REDRAW_INTERVAL_MS = 100;

}  // namespace

void status_line_begin(StatusLine* line, ProgressPhase phase, const char* where, uint64_t now_ms)
{
    // The start time is set only when entering a walk, so beginning the walk again keeps the
    // elapsed time and the rate running.
    if (phase == PROGRESS_WALK && line->state.phase != PROGRESS_WALK)
        line->state.start_ms = now_ms;
    line->state.phase = phase;
    line->state.where = where;
    line->state.records = 0;
    // Zero makes status_line_due answer true at the next tick.
    line->last_draw_ms = 0;
}

bool status_line_due(const StatusLine* line, uint64_t now_ms)
{
    return line->last_draw_ms == 0 || now_ms - line->last_draw_ms >= REDRAW_INTERVAL_MS;
}

std::string status_line_draw(StatusLine* line, uint64_t now_ms, size_t width)
{
    if (line->mid_line || line->state.phase == PROGRESS_NONE)
        return std::string();
    line->drawn = true;
    line->last_draw_ms = now_ms;
    return status_text(line->state, now_ms, width);
}

bool status_line_erase(StatusLine* line)
{
    bool drawn = line->drawn;
    line->drawn = false;
    return drawn;
}

void status_line_written(StatusLine* line, const char* bytes, size_t length)
{
    // An empty write leaves mid_line as it was.
    if (length > 0)
        line->mid_line = bytes[length - 1] != '\n';
}

std::string status_line_end(StatusLine* line, uint64_t now_ms, const char* log_name)
{
    std::string summary;
    // start_ms is set only by beginning a walk, so load or save phases alone give no summary.
    if (log_name != nullptr && line->state.start_ms != 0)
        summary = summary_text(line->state, now_ms, log_name);
    line->state = ProgressState{};
    line->mid_line = false;
    return summary;
}
