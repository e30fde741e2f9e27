#pragma once

// What the web process extension and the UI process say to each other about navigations.
// Plain constants only: both sides include this, and the two WebKit APIs cannot share a header.
namespace NavigationProtocol {

// A frame's report of a navigation, sent before the engine asks the UI to decide it: the kind ("link" and
// "form" from the frame whose link or form it is, "open" from the frame that called window.open, "navigate"
// from the frame being navigated, which also started it; "navigate-unattributed" from a top frame navigated
// by script while a frame of its origin is below it, which may have started it), the destination, where it
// goes ("main", "sub", "new" or "unknown"), whether it asks for a download, and the reporting frame: main-frame
// flag, its URL and its security origin (protocol, host, port; empty protocol and host for an opaque origin, 0
// for the default port).
// One kind comes after the UI's decision, as the answer to attributeName: "leave" from a main frame that alone
// could have sent itself to a mail or phone address, "leave-unattributed" when another frame of the page may
// have (one of its origin, or one the user's focus is in).
inline constexpr const char* reportName = "pelmir.navigation";
inline constexpr const char* reportType = "(sssbbsssq)";

// The main frame's load of a mail or phone address (which fires no navigate event, and which the engine cannot
// show) is sent to the blocked scheme where its request would leave, in whichever web process loads it. The UI,
// seeing the main frame's load of that address fail, asks the page it shows who may have started it: the
// address. The answer is a report.
inline constexpr const char* attributeName = "pelmir.navigation.attribute";
inline constexpr const char* attributeType = "(s)";

// Top-level loads the UI did not let into the main frame are rewritten to this scheme, which the UI
// answers with an error: the page and its history stay, and nothing reaches the outside host.
inline constexpr const char* blockedScheme = "pelmir-blocked";

// Main-frame loads the UI allowed, for web processes to check a top-level request against before it
// leaves. The folder sits in the user's runtime folder, is the user's own and open to nobody else (0700), and
// holds one file per UI process, "<pid>.cleared", the user's own and 0600, each line
// "<expiry> <page id> <address>": the expiry in microseconds of the monotonic clock, the id of the web page
// whose main frame may load the address (webkit_web_view_get_page_id, webkit_web_page_get_id), the address
// without its fragment.
inline constexpr const char* clearanceFolder = "pelmir-navigation";
// The page id of entries for a fresh page: one the engine makes in another web process to carry on a view's
// navigation (a new window's first page; a page that goes to another site in a window no page opened), whose id
// the UI learns only once it commits. A page is fresh in its process from its first top-level request there to
// that request's last redirect; its next navigation, and any later one, needs an entry for its own id. The UI
// lists an address for fresh pages only while no view has let a navigation to it go without letting it into its
// main frame (see GtkNavigationClearances.h), so the fresh page that finds the address can only be the one of a
// view that let it in.
inline constexpr unsigned long long freshPage = 0;
inline constexpr const char* clearanceSuffix = ".cleared";
// The largest clearance file a web process reads; a longer one clears nothing.
inline constexpr long maxClearanceFile = 1 << 20;

// Key of the web process extensions' initialisation data: the path of the UI's clearance file, or the empty
// text when the UI could not set one up. Present, it makes a web process refuse every top-level load a page
// starts that the file does not list for its page; absent (a program other than the app), none is checked.
inline constexpr const char* clearanceKey = "navigation-clearances";

} // namespace NavigationProtocol
