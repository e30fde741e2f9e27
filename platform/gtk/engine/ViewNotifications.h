#pragma once

#include "platform/WebView.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <webkit/webkit.h>

#include <deque>
#include <string>
#include <vector>

class GtkWorkspaceWebView;

// The page's Web Notifications as the application's own desktop notifications (GNotification under the app's
// id, with the app's icon or the page's). The UI delegate decides for the frame that made each one, as our web
// process extension reports it, and for the frame that asks for permission or a service worker; clicking one
// brings its window forward and tells the page; the view's notifications are withdrawn when it goes.
class ViewNotifications {
public:
    explicit ViewNotifications(GtkWorkspaceWebView&);
    ~ViewNotifications();
    ViewNotifications(const ViewNotifications&) = delete;
    ViewNotifications& operator=(const ViewNotifications&) = delete;

    // Tells the engine, once per process and before its first page, which origins may notify without asking.
    static void grantOrigins(WebKitWebContext*, const std::vector<SecurityOrigin>&);

    // What reaches the desktop of a page's texts: the title and body cut to these many characters.
    static constexpr long maxTitle = 200, maxBody = 1000;
    // A page that notifies faster than this gets the rest dropped until its pace falls back.
    static constexpr std::size_t maxPerPeriod = 20;
    static constexpr gint64 period = 10 * G_USEC_PER_SEC;

private:
    static gboolean showNotification(WebKitWebView*, WebKitNotification*, gpointer);
    static gboolean permissionRequested(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static gboolean messageReceived(WebKitWebView*, WebKitUserMessage*, gpointer);
    void fetchIcon(const std::string& id, const std::string& address);
    bool withinPace();
    std::string idFor(WebKitNotification*) const;

    GtkWorkspaceWebView& m_web;
    std::string m_prefix; // unique to the view, so the ids of two views never meet
    std::deque<gint64> m_recent; // when the last shown ones were sent, oldest first
    GObjectPtr<GCancellable> m_fetches = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    std::vector<SignalConnection> m_connections;
};
