#include "platform/windows/platform_win32.h"

// This system keeps no digest cache yet: the identity it would be keyed by
// (the volume serial, the 128-bit file id and the change time of
// FILE_BASIC_INFO) is not read here. platform_cache_directory says so, and
// the cache is off for every run; the procedures below are never reached then.

int platform_cache_directory(std::string*)
{
    return static_cast<int>(ERROR_NOT_SUPPORTED);
}

int platform_volume_trust(const DirectoryHandle*, VolumeTrust* trust)
{
    trust->device = 0;
    trust->trusted = false;
    return 0;
}

int64_t platform_change_clock()
{
    return 0;
}

int platform_identity_at(const DirectoryHandle*, const char*, FileIdentity*, bool* readable)
{
    *readable = false;
    return static_cast<int>(ERROR_NOT_SUPPORTED);
}

int platform_directory_make_private(const char*)
{
    return static_cast<int>(ERROR_NOT_SUPPORTED);
}

int platform_read_whole(const char*, FileBytes* file)
{
    file->bytes = nullptr;
    file->size = 0;
    return static_cast<int>(ERROR_NOT_SUPPORTED);
}

void platform_file_bytes_release(FileBytes* file)
{
    file->bytes = nullptr;
    file->size = 0;
}

int platform_replace_private(const char*, const void*, size_t)
{
    return static_cast<int>(ERROR_NOT_SUPPORTED);
}
