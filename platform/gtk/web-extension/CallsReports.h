#pragma once

#include <webkit/webkit-web-process-extension.h>

// Tells the UI when a page reaches for calls on an engine built without WebRTC. On such an engine the main
// frame's window gets, before any page script runs, an RTCPeerConnection that reads as undefined (the global an
// engine with calls would have there is missing); its first read reports once and takes it away again, so the
// page then finds what the engine has: nothing. An engine with calls is left as it is.
namespace CallsReports {
void start(WebKitWebProcessExtension*);

// Sets the part up in a frame whose window object the page's world has just cleared, before any page script runs.
void setUpFrame(WebKitWebPage*, WebKitFrame*);
}
