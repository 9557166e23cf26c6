// WendrelMicrophoneRestore HOST-PID INPUT INPUT DOMAIN OWNER: puts the input back if the host ends without doing so.
#include "restore_tool.h"

int main(int argc, char** argv) {
    return wendrel::runRestoreTool(argc, argv, wendrel::audio::restoreMicrophone);
}
