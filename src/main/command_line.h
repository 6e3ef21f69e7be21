// The command line: banner, hint and help screen, the parser of the tail, and
// dispatch to the command procedures.
#pragma once

#include <cstdint>
#include <string>

// Declarations of the parser and dispatcher are added here by the main folder.
