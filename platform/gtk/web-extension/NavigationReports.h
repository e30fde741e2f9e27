#pragma once

#include <webkit/webkit-web-process-extension.h>

// Navigation facts the UI process cannot see: in every frame, links followed, forms submitted, windows opened
// and navigations received, reported with the frame they come from before the engine asks the UI; and, asked by
// the UI, who may have sent the main frame to a mail or phone address. The check of the requests themselves is
// RequestClearances'.
namespace NavigationReports {
void start(WebKitWebProcessExtension*);

// Sets the part up in a frame whose window object the page's world has just cleared, before any page script runs.
void setUpFrame(WebKitWebPage*, WebKitFrame*);
}
