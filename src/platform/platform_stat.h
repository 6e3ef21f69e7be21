// What the platform files share about file status; never included above src/platform.
#pragma once

#include "platform/platform.h"

#include <sys/stat.h>

// Fills identity from a status record.
void identity_from_stat(const struct stat& st, FileIdentity* identity);
