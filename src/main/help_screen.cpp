/*
 * Fixed text the command line prints to the stream it is given: a one-line banner with the
 * version, a one-line hint, and the help screen with its warning about deletion, its commands and
 * its switches.
 */
#include "commands/commands.h"
#include "main/command_line.h"

void print_banner(FILE* out)
{
    fprintf(out, "Tarnwick %s - finds duplicate files by their contents\n", TARNWICK_VERSION);
}

void print_hint(FILE* out)
{
    fputs("try -h and get some help\n", out);
}

void print_help(FILE* out)
{
    // The switch list marks only -d as usable with -i and -o; run_command refuses -k, -0 and
    // --trust-digests with them, and shows this screen only for -h given without switches.
    fputs("\n"
          "This program comes without warranty of any kind.\n"
          "It deletes files only when asked to, by -k or -0.\n"
          "Keep a copy of whatever you cannot afford to lose.\n"
          "\n"
          "  tarnsift <command> [<switch>]\n"
          "\n"
          "command list:\n"
          "  -h                This help screen\n"
          "  -c <path>         Create a database for this path\n"
          "  -a <path>         Adds files to current database (backup in .old)\n"
          "  -v <path>         Look for duplicated files using current database\n"
          "                    (results will be placed into found.log)\n"
          "  -i <database>     Look for new files comparing current database\n"
          "                    and external database (results into found.log)\n"
          "  -o                Optimize current database (backup in .old)\n"
          "\n"
          "switch list:\n"
          "  -d <database>     Use database as current database\n"
          "                    (for -d and -i, name and name.db both mean name.db)\n"
          "  -k                Delete duplicated files\n"
          "  -0                Delete zero size files\n"
          "  --trust-digests   With -k, also delete a duplicate on its digest alone\n"
          "                    when its recorded file is not on this machine\n",
          out);
}
