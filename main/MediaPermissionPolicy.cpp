/*
 * Decides which frames and requests may concern capture, keeping no state: a frame passes when its
 * origin and the page's current address are both trusted and agree.
 */
#include "main/MediaPermissionPolicy.h"

#include <algorithm>

namespace MediaPermissionPolicy {

bool allows(std::string_view scheme, std::string_view host, int port, const std::optional<Url>& current,
    const HostSet& hosts)
{
    auto lowerHost = asciiLower(host);
    if (!WorkspaceOrigins::isTrustedOrigin(SecurityOrigin {std::string(scheme), lowerHost, port}, hosts))
        return false;
    // The page's scheme compares exactly, as the origin's does.
    if (!current || current->scheme != scheme || !WorkspaceOrigins::isTrustedAddress(*current, hosts))
        return false;
    // Trust alone is not enough: with a.example and b.example both in the set, an origin on one is
    // refused while the view shows the other.
    return current->host && asciiLower(*current->host) == lowerHost;
}

bool allowsFrame(const FrameInfo& frame, const std::optional<Url>& current, const HostSet& hosts)
{
    auto& origin = frame.securityOrigin;
    return frame.isMainFrame && allows(origin.protocol, origin.host, origin.port, current, hosts);
}

bool valid(std::string_view action, std::string_view kind)
{
    // Compares text exactly, so "Retry" is refused.
    return std::ranges::find(actions, action) != actions.end() && std::ranges::find(kinds, kind) != kinds.end();
}

} // namespace MediaPermissionPolicy
