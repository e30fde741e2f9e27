#pragma once

#include "base/Url.h"
#include "platform/ScriptMessage.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>

using HostSet = std::set<std::string, std::less<>>;

// The one place the app's trust in a page is written: the host sets of the build, which origins are the
// workspace's, and which frames may speak for it. The five channels, the notifications, the dialogs, capture and
// the navigation rules all ask here; none of them restates the rule. A channel is handed its window's lineage
// when it is made and never looks for its window.
namespace WorkspaceOrigins {

// "https://" + workspace host + "/": the first page of every new window.
const Url& home();
// The link hosts of WorkspaceHosts.txt, read once per process.
const HostSet& linkHosts();
// White-space separated entries, exactly as written; nothing for text that is not UTF-8.
HostSet parseHosts(std::string_view text);
// The link hosts plus the workspace, sign-in and two API hosts.
const HostSet& workspaceHosts();
// The workspace hosts that show the workspace's own pages: less the sign-in host and any host whose name begins
// with "api." (case-sensitive), even one WorkspaceHosts.txt lists.
const HostSet& pageHosts();

// https, on the default port (0 or 443), on one of `hosts`. Protocol and host compare exactly: an engine's
// origins are already in lower case, and a caller that takes other text folds it first.
bool isTrustedOrigin(const SecurityOrigin&, const HostSet& hosts);
// The same on the workspace hosts with the host's letter case aside, as the window's own rules (navigation
// sources, dialogs) have it.
bool isWorkspaceOrigin(const SecurityOrigin&);

// An address on https, on the default port (none or 443), on one of `hosts`, with no user or password. Addresses
// come from links and pages as written: the scheme and the host compare with their letter case aside.
bool isTrustedAddress(const Url&, const HostSet& hosts);
// The same on the workspace hosts: a page of the workspace's own.
bool isWorkspaceAddress(const Url&);
// Whether an https origin is the one the engine gives an https page's address, on any host: the same host, the
// address's letter case aside, and the same port, with 443 written out or not. Protocol and scheme compare
// exactly, and an opaque origin is nobody's.
bool isOriginOf(const SecurityOrigin&, const Url& page);

// Whether the window that serves a channel may speak for the workspace at all, asked per message. A window some
// frame other than the trusted main frame of a trusted window opened may not, for that frame can script its
// page: it stays untrusted for its whole life. Empty for a channel that serves no window (tools, tests): then
// the frame alone decides.
using Lineage = std::function<bool()>;
bool holds(const Lineage&);

// The frame the app speaks with: the main frame of a trusted origin on `hosts`, in a window of trusted lineage.
bool trusted(const FrameInfo&, bool trustedLineage, const HostSet& hosts = linkHosts());

} // namespace WorkspaceOrigins
