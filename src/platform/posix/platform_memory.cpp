/*
 * Wraps aligned allocation, free and madvise, and prefaults memory on a thread of its own.
 * platform_memory_prefault_begin copies up to MEMORY_PREFAULT_RANGES_MAX ranges into a heap block
 * and starts a small thread that asks the kernel to populate each range for writing. Every
 * non-null begin needs one platform_memory_prefault_end, which joins the thread and frees the
 * block; a null begin ran no thread, and end accepts it.
 */
#include "platform/platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// madvise wants whole pages: advises the pages that lie inside the block.
int memory_advise_inside(void* start, size_t size, int advice)
{
    auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down: with 4096-byte pages, start 0x1010 and size 0x3000
    // give first 0x2000 and end 0x4000, leaving the partial pages at both ends alone.
    uintptr_t first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~(page - 1);
    // A block inside a single page covers no whole page: nothing is advised and 0 is answered.
    if (end <= first)
        return 0;
    return madvise(reinterpret_cast<void*>(first), end - first, advice) == 0 ? 0 : errno;
}

}  // namespace

int platform_memory_advise_large(void* start, size_t size)
{
    return memory_advise_inside(start, size, MADV_HUGEPAGE);
}

void* platform_memory_aligned(size_t alignment, size_t size)
{
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void platform_memory_free(void* block)
{
    free(block);
}

struct MemoryPrefault {
    PlatformThread* thread;
    size_t count;
    MemoryRange ranges[MEMORY_PREFAULT_RANGES_MAX];
};

namespace {

void memory_prefault_run(void* argument)
{
    auto* prefault = static_cast<MemoryPrefault*>(argument);
#ifdef MADV_POPULATE_WRITE
    // Errors are not reported: a page left unpopulated still faults in on its first write.
    for (size_t i = 0; i < prefault->count; ++i)
        memory_advise_inside(prefault->ranges[i].start, prefault->ranges[i].size, MADV_POPULATE_WRITE);
#else
    (void)prefault;
#endif
}

// The thread only makes system calls: a small stack is plenty.
constexpr size_t PREFAULT_STACK_SIZE = 64u << 10;

}  // namespace

MemoryPrefault* platform_memory_prefault_begin(const MemoryRange* ranges, size_t count)
{
#ifndef MADV_POPULATE_WRITE
    // Older system headers: the pages fault in on first write instead.
    (void)ranges;
    (void)count;
    return nullptr;
#else
    if (count > MEMORY_PREFAULT_RANGES_MAX)
        return nullptr;
    auto* prefault = static_cast<MemoryPrefault*>(malloc(sizeof(MemoryPrefault)));
    if (prefault == nullptr)
        return nullptr;
    prefault->count = count;
    for (size_t i = 0; i < count; ++i)
        prefault->ranges[i] = ranges[i];
    // The thread reads the block, so it must live until end has joined the thread.
    prefault->thread = platform_thread_start(memory_prefault_run, prefault, PREFAULT_STACK_SIZE);
    if (prefault->thread == nullptr) {
        free(prefault);
        return nullptr;
    }
    return prefault;
#endif
}

void platform_memory_prefault_end(MemoryPrefault* prefault)
{
    if (prefault == nullptr)
        return;
    // Joined before the free, because the thread may still be reading the ranges.
    platform_thread_join(prefault->thread);
    free(prefault);
}
