// Looks at the private desktop and steers it, the way that other programs would. Failures throw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wendrel::test {

// A method of the stand-in locker's test interface, with its arguments as gdbus reads them; gives the reply as gdbus
// prints it.
std::string steerLocker(const std::string& method, const std::vector<std::string>& arguments = {});
int lockRequests();
// A method of the stand-in login manager, with its interface.
std::string callLogin(const std::string& method);

// The key codes and their symbols, as `xmodmap -pke` prints them.
std::string keyboardMap();

// Switches a spare output on, 800 by 600, to the right of the main display.
void addDisplay(const std::string& output);
void removeDisplay(const std::string& output);
// Gives a display the mark by which every process knows the host's virtual one.
void markAsVirtual(std::uint32_t display);

// The gamma ramp of a CRTC: its red, green and blue levels in a row. DUMMYn has CRTC n.
using Ramp = std::vector<std::uint16_t>;
Ramp readRamp(int crtc);
void writeRamp(int crtc, const Ramp& ramp);
// Writes and returns a ramp that no formula would bring back.
Ramp writeUnevenRamp(int crtc);
bool rampIsBlack(int crtc);

}  // namespace wendrel::test
