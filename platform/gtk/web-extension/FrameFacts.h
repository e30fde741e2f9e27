#pragma once

#include "platform/gtk/GObjectPtr.h"

#include <webkit/webkit-web-process-extension.h>

#include <string>

// What the extension's parts read of a frame, the same way everywhere.
namespace FrameFacts {

// A weak reference to a GObject: get() gives a strong one while the object lives.
template <typename T>
class WeakPtr {
public:
    explicit WeakPtr(T* object) { g_weak_ref_init(&m_ref, object); }
    ~WeakPtr() { g_weak_ref_clear(&m_ref); }
    WeakPtr(const WeakPtr&) = delete;
    WeakPtr& operator=(const WeakPtr&) = delete;
    GObjectPtr<T> get() { return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(&m_ref))); }

private:
    GWeakRef m_ref;
};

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
