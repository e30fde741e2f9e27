#pragma once

#include "platform/gtk/GObjectPtr.h"

#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

// What every part of the extension needs to hold script values and to bind a native function to its frame.
namespace ScriptWorldTools {

template <typename T>
GObjectPtr<T> adopt(T* object) { return GObjectPtr<T>::adopt(object); }

inline void clearException(JSCContext* context)
{
    if (context && jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
}

// A native function's closure: weak, so a function the page keeps holds neither its frame nor its page alive.
struct FrameBinding {
    FrameBinding(WebKitFrame* frame, WebKitWebPage* page) : frame(frame), page(page) { }
    GWeakPtr<WebKitFrame> frame;
    GWeakPtr<WebKitWebPage> page;
};

// The engine drops a function's closure while it collects garbage; the binding goes afterwards.
template <typename Binding = FrameBinding>
void releaseBinding(gpointer data)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer binding) {
        delete static_cast<Binding*>(binding);
        return G_SOURCE_REMOVE;
    }, data, nullptr);
}

} // namespace ScriptWorldTools
