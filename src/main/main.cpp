#include "main/command_line.h"

#include <cstdio>

int main()
{
    printf("Tarnwick 1.4\n");
    return 1;
}
