#pragma once

#include "platform/ScriptMessage.h"

// The frame the app speaks with for the workspace: the main frame of a page on https, on the default port, on a
// host of WorkspaceHosts.txt. The channels that carry the user's files and the desktop notifications ask this.
namespace WorkspaceFrame {
bool trusted(const FrameInfo&);
}
