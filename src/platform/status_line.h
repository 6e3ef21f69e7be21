// The texts of the status line and of the summary that replaces it, the same
// on every system's console; never included above src/platform.
#pragma once

#include "platform/platform.h"

// The status text for the state, at most width - 1 columns so the cursor
// never wraps to a new line; a long directory is cut from its start. Names
// are shown escaped: they must not drive the terminal, and their escapes are
// what takes the columns.
std::string status_text(const ProgressState& state, uint64_t now_ms, size_t width);
// The summary line of a walk that ends now, with its line break.
std::string summary_text(const ProgressState& state, uint64_t now_ms, const char* log_name);
