#pragma once

// What the web process extension and the UI process say to each other about navigations.
// Plain constants only: both sides include this, and the two WebKit APIs cannot share a header.
namespace NavigationProtocol {

// A frame's report of a navigation, sent before the engine asks the UI to decide it: the kind ("link" and
// "form" from the frame whose link or form it is, "open" from the frame that called window.open, "navigate"
// from the frame being navigated), the destination, where it goes ("main", "sub", "new" or "unknown"),
// whether it asks for a download, and the reporting frame: main-frame flag, its URL and its security origin
// (protocol, host, port; empty protocol and host for an opaque origin, 0 for the default port).
inline constexpr const char* reportName = "pelmir.navigation";
inline constexpr const char* reportType = "(sssbbsssq)";

// Top-level loads the UI did not let into the main frame are rewritten to this scheme, which the UI
// answers with an error: the page and its history stay, and nothing reaches the outside host.
inline constexpr const char* blockedScheme = "pelmir-blocked";

// Main-frame loads the UI allowed, for web processes to check a top-level request against before it
// leaves. The folder sits in the user's runtime folder and holds one file per UI process, named
// "<anything>.cleared", each line "<expiry> <address>": the expiry in microseconds of the monotonic
// clock, the address without its fragment.
inline constexpr const char* clearanceFolder = "pelmir-navigation";
inline constexpr const char* clearanceSuffix = ".cleared";

} // namespace NavigationProtocol
