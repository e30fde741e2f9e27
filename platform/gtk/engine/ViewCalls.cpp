/*
 * Listens for user messages on a view and turns a well-formed calls report into a call on that
 * view's UI delegate.
 */
#include "platform/gtk/engine/ViewCalls.h"

#include "platform/gtk/engine/GtkWorkspaceWebView.h"
#include "platform/gtk/protocol/CallsProtocol.h"

#include <cstring>

namespace {

gboolean reported(WebKitWebView* view, WebKitUserMessage* message, gpointer)
{
    const char* name = webkit_user_message_get_name(message);
    // FALSE lets the signal's other handlers, such as ScriptChannelHost's, see messages of other
    // names.
    if (!name || std::strcmp(name, CallsProtocol::reportName))
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    auto* web = GtkWorkspaceWebView::from(view);
    // The type must be checked before g_variant_get unpacks by a fixed format; a report dropped
    // here still counts as handled.
    if (!web || !web->uiDelegate() || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(CallsProtocol::reportType)))
        return TRUE;
    gboolean isMainFrame = FALSE;
    const char *url = nullptr, *protocol = nullptr, *host = nullptr;
    guint16 port = 0;
    // The & strings point into the message's parameters, so they are not freed here.
    g_variant_get(parameters, "(b&s&s&sq)", &isMainFrame, &url, &protocol, &host, &port);
    web->uiDelegate()->pageReachedForMissingCalls(*web,
        FrameInfo {bool(isMainFrame), *url ? Url::parse(url) : std::nullopt, SecurityOrigin {protocol, host, port}});
    return TRUE;
}

} // namespace

SignalConnection connectCallsReports(GtkWorkspaceWebView& web)
{
    return SignalConnection(web.view(), g_signal_connect(web.view(), "user-message-received", G_CALLBACK(reported), nullptr));
}
