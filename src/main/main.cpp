#include "commands/commands.h"
#include "main/command_line.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    // Standard output is buffered so that its lines keep their order with the
    // error messages when both streams go to one file or pipe.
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
    bool whole = true;
    if (platform_command_line(&command_line, &whole)) {
        log_set_command_line(command_line.c_str());
        return process_run_line(command_line.c_str(), whole, &command_procedures, stdout, stderr);
    }
    command_line = process_command_line(argc, argv);
    log_set_command_line(command_line.c_str());
    return process_run(argc, argv, &command_procedures, stdout, stderr);
}
