#pragma once

#include "base/Url.h"
#include "main/WorkspaceOrigins.h"

#include <optional>

// Turns links from outside (pelmir://app/…, https links on the link hosts) into workspace pages.
namespace AppLinkDestination {

std::optional<Url> workspaceURL(const Url& url, const HostSet& allowedHosts = WorkspaceOrigins::linkHosts());

} // namespace AppLinkDestination
