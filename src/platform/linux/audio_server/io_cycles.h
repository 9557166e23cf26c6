// Moves samples between a driver and the sound server for as long as the handle is kept.
#pragma once

#include "base/function.h"
#include "platform/linux/audio_server/hosted_driver.h"
#include "platform/linux/pulse_connection.h"

namespace wendrel::platform {

// Writes the driver's input to the pipe of a pipe source, at the pace of the driver's clock.
Handle feedPipe(const HostedDriver& driver, int pipe);
// For applications that record while the driver refuses to run: without samples they would wait for ever.
Handle feedSilence(const DriverDevice& device, int pipe);
// Hands what is played on the device's sink to the driver. Started and ended with the connection's lock held.
Handle deliverMix(const HostedDriver& driver, PulseConnection& connection);

}  // namespace wendrel::platform
