#pragma once

#include <webkit/webkit-web-process-extension.h>

// The frames behind the engine's requests that name none: in every frame, the page's alert, confirm, prompt and print
// and its getUserMedia report their frame to the UI as they begin and as they end; a notification it makes, once
// made.
namespace FrameRequests {
void start(WebKitWebProcessExtension*);

// Sets the part up in a frame whose window object the page's world has just cleared, before any page script runs.
void setUpFrame(WebKitWebPage*, WebKitFrame*);
}
