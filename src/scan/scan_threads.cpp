#include "scan/scan_tree.h"

#include <cstdlib>

bool scan_threads_choose(int* threads)
{
    const char* text = getenv(SCAN_THREADS_VARIABLE);
    if (text == nullptr) {
        int cpus = platform_cpu_count();
        *threads = cpus < SCAN_THREADS_MAX ? cpus : SCAN_THREADS_MAX;
        return true;
    }
    // Digits only: no sign, no blanks, no suffix; the count stops growing
    // past the limit so that a long number cannot overflow.
    long value = 0;
    const char* digit = text;
    for (; *digit >= '0' && *digit <= '9'; ++digit)
        if (value <= SCAN_THREADS_MAX)
            value = value * 10 + (*digit - '0');
    if (digit == text || *digit != '\0' || value < 1 || value > SCAN_THREADS_MAX) {
        fprintf(stderr, "%s must be a whole number from 1 to %d, not \"%s\"\n", SCAN_THREADS_VARIABLE,
                SCAN_THREADS_MAX, name_shown(text).c_str());
        return false;
    }
    *threads = static_cast<int>(value);
    return true;
}
