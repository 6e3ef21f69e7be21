#include "platform/platform.h"

#include <signal.h>

void platform_process_start()
{
    // Writes to a closed pipe then fail with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
}
