/*
 * Sets up the process and reports facts about it: SIGPIPE ignored, usable CPUs, and the identities
 * of standard output and error when they are regular files.
 */
#include "platform/platform.h"
#include "platform/posix/platform_stat.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

void platform_process_start()
{
    // Writes to a closed pipe then fail with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
}

int platform_cpu_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts CPUs in the affinity mask, not those installed; failure answers 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

std::vector<FileIdentity> platform_standard_stream_files()
{
    std::vector<FileIdentity> files;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            FileIdentity identity;
            identity_from_stat(st, &identity);
            files.push_back(identity);
        }
    }
    return files;
}
