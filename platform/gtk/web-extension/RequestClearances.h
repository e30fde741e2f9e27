#pragma once

#include <webkit/webkit-web-process-extension.h>

// Where each top-level request leaves the web process, a check that the UI let it into the page's main frame:
// one it did not list goes nowhere. A main-frame load of a mail or phone address, which only the desktop can
// open, is turned away there too, for the UI to ask the page who started it (NavigationReports).
namespace RequestClearances {
// `userData`: the extensions' initialisation data (see NavigationProtocol::clearanceKey).
void start(WebKitWebProcessExtension*, GVariant* userData);
}
