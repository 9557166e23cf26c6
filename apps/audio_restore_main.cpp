// WendrelAudioRestore HOST-PID OUTPUT SYSTEM-OUTPUT DOMAIN OWNER: puts the outputs back if the host ends without
// doing so.
#include "restore_tool.h"

int main(int argc, char** argv) {
    return wendrel::runRestoreTool(argc, argv, wendrel::audio::restoreOutput);
}
