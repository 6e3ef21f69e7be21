#include "platform/platform.h"
#include "platform/posix/platform_stat.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

void platform_process_start()
{
    // Line by line: the few progress lines show at once, and interleave with
    // the error messages in the order they happened when both streams go to
    // one file or pipe.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // Writes to a closed pipe then fail with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
}

size_t platform_address_space_left()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    // The first field of statm is the size of every mapping, in pages.
    unsigned long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return SIZE_MAX;
    bool read = fscanf(statm, "%lu", &pages) == 1;
    fclose(statm);
    if (!read)
        return SIZE_MAX;
    const uint64_t used = uint64_t(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return used >= limit.rlim_cur ? 0 : static_cast<size_t>(limit.rlim_cur - used);
}

int platform_cpu_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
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
