#pragma once

#include "platform/gtk/glib/GObjectPtr.h"

#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

#include <string>

// What every part of the extension needs to hold script values and to bind a native function to its frame.
namespace ScriptWorldTools {

template <typename T>
GObjectPtr<T> adopt(T* object) { return GObjectPtr<T>::adopt(object); }

inline void clearException(JSCContext* context)
{
    if (context && jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
}

// A string value's text; nothing for any other value.
inline std::string text(JSCValue* value)
{
    if (!value || !jsc_value_is_string(value))
        return {};
    GText chars(jsc_value_to_string(value));
    return chars ? chars.get() : "";
}

// A native function's argument as text: nothing for a missing or non-string one.
inline std::string stringAt(GPtrArray* arguments, guint index)
{
    return arguments && index < arguments->len ? text(static_cast<JSCValue*>(arguments->pdata[index])) : std::string();
}

// Whether a part sets its script up in this document: a document that takes over its frame's window (the initial
// empty document's) keeps what is there. Marks `ours`, a context of the part's own world, on the first call.
inline bool firstInDocument(JSCContext* ours, const char* mark)
{
    auto global = adopt(jsc_context_get_global_object(ours));
    if (jsc_value_object_has_property(global.get(), mark))
        return false;
    auto marked = adopt(jsc_value_new_boolean(ours, TRUE));
    jsc_value_object_define_property_data(global.get(), mark, JSC_VALUE_PROPERTY_CONFIGURABLE, marked.get());
    return true;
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
