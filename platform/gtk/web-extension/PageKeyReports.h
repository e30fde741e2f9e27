#pragma once

#include <webkit/webkit-web-process-extension.h>

// Tells the UI whether the page left the desktop's back and forward keys alone: the engine hands a key the page
// left alone back to the UI, except these, which it uses to scroll by a page.
namespace PageKeyReports {
void start(WebKitWebProcessExtension*);
}
