#pragma once

#include "base/Url.h"

// The desktop's handlers for addresses and files.
namespace Workspace {
// Opens the address with the desktop's default handler, without waiting; false when none could be started.
bool openURL(const Url&);
}
