#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <webkit/webkit-web-process-extension.h>

#include <string>

// What the extension's parts read of a frame, the same way everywhere.
namespace FrameFacts {

// The page's main frame, kept by the page (the engine's own getter is going away): remembered when its window
// object is cleared, and given back while it lives.
void rememberMainFrame(WebKitWebPage*, WebKitFrame*);
GObjectPtr<WebKitFrame> mainFrame(WebKitWebPage*);

// A security origin: empty protocol and host when it is opaque, port 0 for the scheme's default.
struct Origin {
    std::string protocol;
    std::string host;
    guint16 port = 0;
};

// The frame's origin as the engine holds it (srcdoc and about:blank frames inherit theirs, sandboxed frames are
// opaque), read in `world`, one of our own, so the page cannot shadow self.origin or URL.
Origin frameOrigin(WebKitFrame*, WebKitScriptWorld* world);

} // namespace FrameFacts
