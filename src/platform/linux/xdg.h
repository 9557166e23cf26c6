// The freedesktop.org conventions for folders, autostart and opening things.
#pragma once

#include <memory>
#include <vector>

#include "platform/folders.h"
#include "platform/workspace.h"

namespace wendrel::platform {

// Throws when the user has no home folder.
Folders xdgFolders();

// The autostart entry "<identifier>.desktop", which runs that command.
std::unique_ptr<LoginItem> makeAutostartEntry(const Folders& folders, const std::string& identifier,
                                              const std::string& title, const std::vector<std::string>& command);

std::unique_ptr<Workspace> makeXdgWorkspace();

}  // namespace wendrel::platform
