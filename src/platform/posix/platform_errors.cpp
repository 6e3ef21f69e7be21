#include "platform/platform.h"

#include <cerrno>

const char PATH_SEPARATOR = '/';

bool platform_path_separator(char c)
{
    return c == '/';
}

size_t platform_path_root_length(const char* path)
{
    return path[0] == '/' ? 1 : 0;
}

bool platform_error_missing(int err)
{
    return err == ENOENT || err == ENOTDIR;
}

bool platform_error_link(int err)
{
    // O_NOFOLLOW answers ELOOP when the last name is a symbolic link.
    return err == ELOOP;
}

bool platform_error_busy(int err)
{
    return err == EWOULDBLOCK;
}

int platform_stream_error()
{
    return errno;
}

int platform_error_no_memory()
{
    return ENOMEM;
}

int platform_error_write()
{
    return EIO;
}

bool platform_command_line(std::string*, bool*)
{
    // The kernel hands the program its arguments as a list; main joins them.
    return false;
}
