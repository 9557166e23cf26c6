// Only one host runs for each user. Claim the instance before building anything else: a duplicate that got as far
// as the model would undo the audio route of the one that is running.
#pragma once

#include <functional>

#include "base/queue.h"
#include "platform/folders.h"

namespace wendrel::platform {

// Being the one instance, for as long as this lives.
class SingleInstance {
public:
    // The address is what the later launch was asked to open, as it came: it is outside input.
    using LaunchHandler = std::function<void(const std::optional<std::string>& address)>;

    virtual ~SingleInstance() = default;

    // Later launches wait until this is called, so none is lost. From then on this is used on that queue only.
    virtual void serve(QueuePtr queue, LaunchHandler onLaunch) = 0;
};

// Null when another instance runs and has taken the launch over: the caller then exits with 0. An instance that
// ends meanwhile is succeeded. Throws an Error when the other one does not answer in time.
std::unique_ptr<SingleInstance> claimSingleInstance(const Folders& folders, const std::optional<std::string>& address,
                                                    Seconds patience = 20s);

}  // namespace wendrel::platform
