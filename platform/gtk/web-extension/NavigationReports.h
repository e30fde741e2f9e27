#pragma once

#include <webkit/webkit-web-process-extension.h>

// Navigation facts the UI process cannot see: in every frame, links followed, forms submitted, windows opened
// and navigations received, reported with the frame they come from before the engine asks the UI; and, where
// each top-level request leaves the web process, a check that the UI let it into the main frame.
namespace NavigationReports {
// `userData`: the extensions' initialisation data (see NavigationProtocol::clearanceKey).
void start(WebKitWebProcessExtension*, GVariant* userData);
}
