// Digesting files and walking directory trees: duplicates are found against the
// digest index, logged, and deleted on request.
#pragma once

#include "database/digest_index.h"

#include <cstdint>
#include <cstdio>

// Switch bits of the command line, handed to the commands as a signed integer.
enum SwitchBit : uint8_t {
    SWITCH_DATABASE = 1,           // -d
    SWITCH_DELETE_DUPLICATES = 2,  // -k
    SWITCH_DELETE_EMPTY = 4,       // -0
};

// Counters of one command run, shared by every level of the walk.
struct ScanCounters {
    int32_t duplicates = 0;
    int32_t deleted = 0;
    int32_t directories = 0;
};

// Declarations of the digester and the walk are added here by the scan folder.
