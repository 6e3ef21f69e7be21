/*
 * Fills a buffer from getrandom, looping because a call may give fewer bytes than asked or be
 * interrupted.
 */
#include "platform/platform.h"

#include <sys/random.h>

#include <cerrno>

bool platform_random(void* bytes, size_t size)
{
    auto* next = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        ssize_t got = getrandom(next, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}
