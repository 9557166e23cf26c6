#pragma once

#include <string>

namespace wendrel::platform {

// The user's desktop environment.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Hands an absolute path or an address to the application that the user has for it, and does not wait.
    // False when it could not even be handed over.
    virtual bool open(const std::string& target) = 0;
};

// Starting the application when the user logs in.
class LoginItem {
public:
    enum class Status { notRegistered, enabled, requiresApproval };

    virtual ~LoginItem() = default;

    virtual Status status() const = 0;
    // Throws an Error.
    virtual void setRegistered(bool registered) = 0;
    // Shows where the user can give that approval.
    virtual void openSettings() = 0;
};

}  // namespace wendrel::platform
