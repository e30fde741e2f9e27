#pragma once

#include "base/Url.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

using HostSet = std::set<std::string, std::less<>>;

// Turns links from outside (pelmir://app/…, https links on the link hosts) into workspace pages.
namespace AppLinkDestination {

// The link hosts from WorkspaceHosts.txt, read once per process.
const HostSet& hosts();
// White-space separated entries, exactly as written; nothing for text that is not UTF-8.
HostSet parseHosts(std::string_view text);

std::optional<Url> workspaceURL(const Url& url, const HostSet& allowedHosts = hosts());

} // namespace AppLinkDestination
