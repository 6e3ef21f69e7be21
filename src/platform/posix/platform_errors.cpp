#include "platform/platform.h"

#include <cerrno>
#include <cstring>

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

bool platform_command_line(std::string*)
{
    // The kernel hands the program its arguments as a list; main joins them.
    return false;
}

namespace {

// strerror_r comes in two forms: the GNU one answers the text, the XSI one
// fills the buffer and answers 0 or an error.
[[maybe_unused]] const char* described(const char* text, const char*)
{
    return text;
}

[[maybe_unused]] const char* described(int failed, const char* buffer)
{
    return failed == 0 ? buffer : nullptr;
}

}  // namespace

std::string platform_error_description(int err)
{
    char buffer[256] = "";
    const char* text = described(strerror_r(err, buffer, sizeof buffer), buffer);
    if (text == nullptr || text[0] == '\0')
        return "unknown error " + std::to_string(err);
    return text;
}
