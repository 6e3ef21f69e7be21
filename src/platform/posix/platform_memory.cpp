#include "platform/platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

int platform_memory_advise_large(void* start, size_t size)
{
    // madvise wants whole pages: advise the pages that lie inside the block.
    auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(page - 1);
    if (end <= first)
        return 0;
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0 ? 0 : errno;
}
