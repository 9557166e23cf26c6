// What the two restore tools share. They print nothing and report through their exit status.
#pragma once

#include "audio/route_restore.h"

namespace wendrel {

// Checks the arguments, waits for the host to end, and then restores.
int runRestoreTool(int argc, char** argv, int (*restore)(const audio::RouteRestore&));

}  // namespace wendrel
