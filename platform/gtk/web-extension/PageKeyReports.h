#pragma once

#include <webkit/webkit-web-process-extension.h>

// Tells the UI whether the page left the desktop's back and forward keys alone: the engine hands a key the page
// left alone back to the UI, except these, which it uses to scroll by a page.
namespace PageKeyReports {
void start(WebKitWebProcessExtension*);

// Sets the part up in a frame whose window object the page's world has just cleared, before any page script runs.
void setUpFrame(WebKitWebPage*, WebKitFrame*);
}
