/*
 * Starts and joins threads through POSIX threads. platform_thread_start allocates a PlatformThread
 * holding the function and its argument, and thread_main reads them on the new thread.
 * platform_thread_join waits for that thread and then frees the record, so the record lives until
 * the join.
 */
#include "platform/platform.h"

#include <pthread.h>

#include <cstdlib>

struct PlatformThread {
    pthread_t thread;
    void (*run)(void*);
    void* argument;
};

namespace {

void* thread_main(void* start)
{
    auto* thread = static_cast<PlatformThread*>(start);
    thread->run(thread->argument);
    return nullptr;
}

}  // namespace

PlatformThread* platform_thread_start(void (*run)(void*), void* argument, size_t stack_size)
{
    auto* thread = static_cast<PlatformThread*>(malloc(sizeof(PlatformThread)));
    if (thread == nullptr)
        return nullptr;
    thread->run = run;
    thread->argument = argument;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Zero keeps the system's default stack size.
    if (stack_size != 0)
        pthread_attr_setstacksize(&attributes, stack_size);
    int err = pthread_create(&thread->thread, &attributes, thread_main, thread);
    pthread_attr_destroy(&attributes);
    // The thread never ran, so the record is freed here and the caller gets null.
    if (err != 0) {
        free(thread);
        return nullptr;
    }
    return thread;
}

void platform_thread_join(PlatformThread* thread)
{
    if (thread == nullptr)
        return;
    pthread_join(thread->thread, nullptr);
    free(thread);
}
