#include "commands/commands.h"
#include "main/command_line.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    // Line by line: the few progress lines then show at once, and interleave
    // with the error messages in the order they happened when both streams go
    // to one file or pipe.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    platform_process_start();
    int status = 0;
    if (long_option_run(argc, argv, stdout, &status))
        return status;
    // A status line on a terminal, unless turned off; elsewhere nothing changes.
    const char* progress = getenv("TARNSIFT_PROGRESS");
    if (progress == nullptr || strcmp(progress, "0") != 0)
        platform_console_start();
    // Where the system hands over the command line as one text, its tail is
    // parsed as it stands; elsewhere the arguments are joined into one.
    std::string command_line;
    if (platform_command_line(&command_line)) {
        log_set_command_line(command_line.c_str());
        return command_line_run(process_tail_of_line(command_line.c_str()), &command_procedures, stdout, stderr);
    }
    command_line = process_command_line(argc, argv);
    log_set_command_line(command_line.c_str());
    return process_run(argc, argv, &command_procedures, stdout, stderr);
}
