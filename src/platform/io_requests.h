// What both platform layers share for running requests one by one; never
// included above src/platform.
#pragma once

#include "platform/platform.h"

// Runs the request with the call of its own.
void io_request_run(IoRequest* request);
