#include "commands/commands.h"
#include "main/command_line.h"

int main(int argc, char** argv)
{
    std::string command_line = process_command_line(argc, argv);
    log_set_command_line(command_line.c_str());  // kept alive until main returns
    std::string tail = process_tail(argc, argv);
    return command_line_run(tail.c_str(), &command_procedures, stdout, stderr);
}
