/*
 * Starts threads through the C runtime and joins them: start allocates a PlatformThread record
 * holding run and argument and passes it to thread_main, which calls run; join waits for the
 * thread, closes its handle and frees the record, so each started thread is joined once.
 */
#include "platform/windows/platform_win32.h"

#include <process.h>

#include <cstdlib>

struct PlatformThread {
    HANDLE handle;
    void (*run)(void*);
    void* argument;
};

namespace {

unsigned __stdcall thread_main(void* start)
{
    auto* thread = static_cast<PlatformThread*>(start);
    thread->run(thread->argument);
    return 0;
}

}  // namespace

PlatformThread* platform_thread_start(void (*run)(void*), void* argument, size_t stack_size)
{
    auto* thread = static_cast<PlatformThread*>(malloc(sizeof(PlatformThread)));
    if (thread == nullptr)
        return nullptr;
    thread->run = run;
    thread->argument = argument;
    // _beginthreadex, not CreateThread: the thread uses the C runtime.
    uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), thread_main, thread, 0, nullptr);
    // A handle of 0 means no thread started and none holds the record, so it is freed here.
    if (handle == 0) {
        free(thread);
        return nullptr;
    }
    // The handle is stored after the thread may already run; thread_main reads only run and
    // argument.
    thread->handle = reinterpret_cast<HANDLE>(handle);
    return thread;
}

void platform_thread_join(PlatformThread* thread)
{
    if (thread == nullptr)
        return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    free(thread);
}
