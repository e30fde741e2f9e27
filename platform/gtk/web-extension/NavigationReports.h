#pragma once

#include <webkit/webkit-web-process-extension.h>

// Navigation facts the UI process cannot see: in every frame, links followed, forms submitted, windows opened
// and navigations received, reported with the frame they come from before the engine asks the UI; and, where
// each top-level request leaves the web process, a check that the UI let it into the main frame.
namespace NavigationReports {
// `userData`: the extensions' initialisation data (see NavigationProtocol::clearanceKey).
void start(WebKitWebProcessExtension*, GVariant* userData);

// Sets the part up in a frame whose window object the page's world has just cleared, before any page script runs.
void setUpFrame(WebKitWebPage*, WebKitFrame*);
}
