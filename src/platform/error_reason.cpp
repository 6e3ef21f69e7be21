// The reason every message gives for a failure: the code and what it means.
#include "platform/platform.h"

#include <cstdio>

std::string error_reason(int err)
{
    char code[32];
    snprintf(code, sizeof code, "error 0x%x", static_cast<unsigned>(err));
    return std::string(code) + " (" + platform_error_description(err) + ")";
}

std::string error_reason(int err, const std::string& shown)
{
    char code[32];
    snprintf(code, sizeof code, "error 0x%x", static_cast<unsigned>(err));
    return std::string(code) + " (" + shown + ": " + platform_error_description(err) + ")";
}
