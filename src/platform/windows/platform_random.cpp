// rand_s is declared only when asked for before the C library's headers.
#define _CRT_RAND_S
#include <cstdlib>

#include "platform/platform.h"

#include <cstring>

bool platform_random(void* bytes, size_t size)
{
    auto* next = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0)
            return false;
        size_t take = size < sizeof value ? size : sizeof value;
        memcpy(next, &value, take);
        next += take;
        size -= take;
    }
    return true;
}
