// The reference for the record reader: the scan loop run by the C library
// itself, shared by the unit tests and the fuzz target.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct ScanOutcome {
    std::vector<std::pair<std::string, std::string>> records;  // path, digest text
    bool corrupt = false;
};

// Scans file with "%1023[^*]*%32[^\n]\n" until its end, as a loader would.
// A field whose text is empty (a nul byte first) makes the record corrupt, as
// in the reader.
inline ScanOutcome records_scan(FILE* file)
{
    ScanOutcome outcome;
    char path[1024];
    char digest[33];
    while (!feof(file)) {
        if (fscanf(file, "%1023[^*]*%32[^\n]\n", path, digest) != 2 || path[0] == '\0' || digest[0] == '\0') {
            outcome.corrupt = true;
            break;
        }
        outcome.records.emplace_back(path, digest);
    }
    return outcome;
}
