// Switches both defaults as a session does, says so, and waits to be killed.
#include "support/audio_host/audio_host.h"

int main() {
    wendrel::test::AudioHost host;
    host.route.begin();
    host.microphone.start();
    wendrel::writeAll(STDOUT_FILENO, wendrel::asBytes("switched"));
    host.loop->run();
}
