#include "platform/platform.h"

// No status line on the Windows console: every message goes out as it is
// written, and the callers skip the work of filling in a state.

bool platform_console_start()
{
    return false;
}

ProgressState* platform_progress()
{
    return nullptr;
}

void platform_progress_begin(ProgressPhase, const char*) {}

void platform_progress_tick() {}

void platform_progress_end(const char*) {}
