#include "scan/recorded_path.h"

#include <cstring>

static const char* last_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

bool path_may_be_recorded(const char* path, const char* recorded)
{
    // A name is what the walk read from a directory, the one part of a path
    // that no link or working directory changes.
    const char* name = last_name(recorded);
    return name[0] == '\0' || strcmp(last_name(path), name) == 0;
}
