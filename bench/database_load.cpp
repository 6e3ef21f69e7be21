// Loads a database into a digest index and releases it: what every command
// that reads a catalogue does first. Usage: database_load NAME (without ".db").
#include "database/database_file.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: database_load NAME\n");
        return 2;
    }
    DigestIndex index;
    LoadResult result = load_database(argv[1], &index);
    index_release(&index);
    return result.corrupt ? 1 : 0;
}
