// Writing a whole file through the platform's replacing write.
#pragma once

#include "platform/platform.h"

#include <string>

// Writes content to target in one go. 0 or the error code of the failed step.
inline int write_whole(const std::string& target, const std::string& content)
{
    ScopedWrite write;
    int err = platform_begin_write(target.c_str(), &write.value);
    if (err == 0)
        err = platform_write(&write.value, content.data(), content.size());
    if (err == 0)
        err = platform_commit_write(&write.value);
    return err;
}
