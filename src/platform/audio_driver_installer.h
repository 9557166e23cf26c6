#pragma once

namespace wendrel::platform {

class AudioDriverInstaller {
public:
    virtual ~AudioDriverInstaller() = default;

    // Makes the virtual devices appear, shortly after this returns and at every later login. False when the drivers
    // are not among our files. Throws when they are, and cannot be installed.
    virtual bool install() = 0;
};

}  // namespace wendrel::platform
