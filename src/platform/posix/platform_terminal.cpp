#include "platform/platform.h"

#include <unistd.h>

bool platform_stream_terminal(FILE* stream)
{
    // Asked once: standard output and standard error may have been replaced
    // by streams without a descriptor of their own, still on the same terminal.
    static const bool out_terminal = isatty(STDOUT_FILENO) == 1;
    static const bool err_terminal = isatty(STDERR_FILENO) == 1;
    if (stream == stdout)
        return out_terminal;
    if (stream == stderr)
        return err_terminal;
    int fd = stream != nullptr ? fileno(stream) : -1;
    return fd >= 0 && isatty(fd) == 1;
}
