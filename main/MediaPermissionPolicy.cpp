#include "main/MediaPermissionPolicy.h"

#include <algorithm>

namespace MediaPermissionPolicy {

bool allows(std::string_view scheme, std::string_view host, int port, const std::optional<Url>& current,
    const HostSet& hosts)
{
    if (scheme != "https" || (port != 443 && port != 0))
        return false;
    auto lowerHost = asciiLower(host);
    if (!hosts.contains(lowerHost))
        return false;
    if (!current || current->scheme != "https" || (current->port && *current->port != 443) || current->user
        || current->password)
        return false;
    return current->host && asciiLower(*current->host) == lowerHost;
}

bool valid(std::string_view action, std::string_view kind)
{
    return std::ranges::find(actions, action) != actions.end() && std::ranges::find(kinds, kind) != kinds.end();
}

} // namespace MediaPermissionPolicy
