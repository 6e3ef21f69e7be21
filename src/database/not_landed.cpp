// -o refuses to run until the optimizer lands rather than pretend to succeed.
#include "database/database_file.h"

#include <cstdio>

bool optimize_database(const char*)
{
    fprintf(stderr, "command -o is not available in this build yet\n");
    return false;
}
