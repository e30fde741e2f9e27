#pragma once

#include "base/Url.h"
#include "main/WorkspaceOrigins.h"

#include <array>
#include <optional>
#include <string_view>

// Who may use the microphone and the camera: rules shared by the window's capture decision and the
// "pelmirMediaAccess" channel.
namespace MediaPermissionPolicy {

inline constexpr std::array<const char*, 2> actions = {"retry", "settings"};
inline constexpr std::array<const char*, 2> kinds = {"microphone", "camera"};

// An origin WorkspaceOrigins trusts on `hosts` that is the very host of the page the view shows, where that page's
// address is one WorkspaceOrigins trusts on `hosts` too (https, the default port, no user or password). `port` 0
// is the default port; host names compare without regard to letter case, schemes exactly.
bool allows(std::string_view scheme, std::string_view host, int port, const std::optional<Url>& current,
    const HostSet& hosts);

// The main frame of an origin `allows` takes: the frame whose capture the user may be asked about and whose
// channel messages are served. A frame inside the page is never it, whatever its origin.
bool allowsFrame(const FrameInfo&, const std::optional<Url>& current, const HostSet& hosts);

bool valid(std::string_view action, std::string_view kind);

} // namespace MediaPermissionPolicy
