// The page's notifications on the desktop's notification service.

#include "platform/gtk/GtkWorkspaceWebViewNotifications.h"

#include "platform/gtk/GtkWorkspaceWebView.h"

#include <algorithm>
#include <memory>

namespace {

constexpr const char* clickAction = "pelmir-notification-clicked";
// However many a page keeps open, the desktop holds only this many of one view's; the oldest make way.
constexpr std::size_t maxShownPerView = 50;

// One notification on the desktop, under the id it was sent with.
struct Shown {
    std::string id;
    GObjectPtr<WebKitNotification> notification;
    const ViewNotifications* owner = nullptr;
    GtkWorkspaceWebView* web = nullptr;
    SignalConnection closed;
};

std::vector<std::unique_ptr<Shown>>& shownList()
{
    static std::vector<std::unique_ptr<Shown>> list;
    return list;
}

GApplication* application()
{
    auto* app = g_application_get_default();
    return app && g_application_get_is_registered(app) ? app : nullptr;
}

void withdraw(const std::string& id)
{
    if (auto* app = application())
        g_application_withdraw_notification(app, id.c_str());
}

std::string shortened(const char* text, long limit)
{
    if (!text || !g_utf8_validate(text, -1, nullptr))
        return {};
    if (g_utf8_strlen(text, -1) <= limit)
        return text;
    GText start(g_utf8_substring(text, 0, limit - 1));
    return std::string(start.get()) + "…";
}

// The page closed it, or the engine did: it leaves the desktop too. The engine also closes the one a newer
// notification with its tag replaces, just before it shows the newer one: the desktop's notification is then
// replaced in place rather than withdrawn, so the withdrawal waits until the engine is done.
void notificationClosed(WebKitNotification* notification, gpointer)
{
    auto held = new GObjectPtr<WebKitNotification>(GObjectPtr<WebKitNotification>::retain(notification));
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        std::unique_ptr<GObjectPtr<WebKitNotification>> held(static_cast<GObjectPtr<WebKitNotification>*>(data));
        auto& list = shownList();
        auto found = std::ranges::find_if(list, [&](auto& shown) { return shown->notification.get() == held->get(); });
        if (found != list.end()) {
            withdraw((*found)->id);
            list.erase(found);
        }
        return G_SOURCE_REMOVE;
    }, held, nullptr);
}

// The desktop's click: the window comes forward and the page gets its click event.
void clicked(GSimpleAction*, GVariant* parameter, gpointer)
{
    std::string id = g_variant_get_string(parameter, nullptr);
    auto& list = shownList();
    auto found = std::ranges::find_if(list, [&](auto& shown) { return shown->id == id; });
    if (found == list.end())
        return;
    auto* root = gtk_widget_get_root((*found)->web->widget());
    if (root && GTK_IS_WINDOW(root))
        gtk_window_present(GTK_WINDOW(root));
    webkit_notification_clicked((*found)->notification.get());
}

void addClickAction(GApplication* app)
{
    if (g_action_map_lookup_action(G_ACTION_MAP(app), clickAction))
        return;
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(clickAction, G_VARIANT_TYPE_STRING));
    g_signal_connect(action.get(), "activate", G_CALLBACK(clicked), nullptr);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
}

} // namespace

ViewNotifications::ViewNotifications(GtkWorkspaceWebView& web) : m_web(web)
{
    static guint64 views = 0;
    m_prefix = "page-" + std::to_string(++views) + "-";
    m_connections.emplace_back(web.view(), g_signal_connect(web.view(), "show-notification", G_CALLBACK(showNotification), this));
    m_connections.emplace_back(web.view(), g_signal_connect(web.view(), "permission-request", G_CALLBACK(permissionRequested), this));
}

ViewNotifications::~ViewNotifications()
{
    std::erase_if(shownList(), [&](auto& shown) {
        if (shown->owner != this)
            return false;
        withdraw(shown->id);
        return true;
    });
}

void ViewNotifications::grantOrigins(WebKitWebContext* context, const std::vector<SecurityOrigin>& origins)
{
    static bool told = false;
    if (told || origins.empty())
        return;
    told = true;
    GList* allowed = nullptr;
    for (auto& origin : origins)
        allowed = g_list_append(allowed, webkit_security_origin_new(origin.protocol.c_str(), origin.host.c_str(), guint16(origin.port)));
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// Every origin that may notify was granted before the first page: the engine asks only for the others, and the
// answer to them is no.
gboolean ViewNotifications::permissionRequested(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
}

bool ViewNotifications::withinPace()
{
    auto now = g_get_monotonic_time();
    while (!m_recent.empty() && m_recent.front() + period <= now)
        m_recent.pop_front();
    if (m_recent.size() >= maxPerPeriod)
        return false;
    m_recent.push_back(now);
    return true;
}

// A tag names the notification a newer one of the page replaces; without one, each is its own.
std::string ViewNotifications::idFor(WebKitNotification* notification) const
{
    const char* tag = webkit_notification_get_tag(notification);
    if (tag && *tag) {
        GText digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, tag, -1));
        return m_prefix + "tag-" + digest.get();
    }
    return m_prefix + std::to_string(webkit_notification_get_id(notification));
}

// Always handled here: the engine's own handler would put any notification on the desktop itself.
gboolean ViewNotifications::showNotification(WebKitWebView*, WebKitNotification* notification, gpointer data)
{
    auto& self = *static_cast<ViewNotifications*>(data);
    // The frame that made it, as the extension reported; one that cannot be told is nobody the window trusts.
    auto textOf = [](const char* text) { return std::string(text ? text : ""); };
    auto frame = self.m_web.frameRequests()
                     .takeNotification({textOf(webkit_notification_get_title(notification)),
                         textOf(webkit_notification_get_body(notification)), textOf(webkit_notification_get_tag(notification))})
                     .value_or(unknownFrame());
    auto* delegate = self.m_web.uiDelegate();
    auto* app = application();
    if (!app || !delegate || !delegate->allowsNotifications(self.m_web, frame) || !self.withinPace())
        return TRUE;

    auto id = self.idFor(notification);
    auto title = shortened(webkit_notification_get_title(notification), maxTitle);
    auto body = shortened(webkit_notification_get_body(notification), maxBody);
    auto desktop = GObjectPtr<GNotification>::adopt(g_notification_new(title.c_str()));
    if (!body.empty())
        g_notification_set_body(desktop.get(), body.c_str());
    addClickAction(app);
    g_notification_set_default_action_and_target_value(desktop.get(), (std::string("app.") + clickAction).c_str(),
        g_variant_new_string(id.c_str()));

    auto& list = shownList();
    std::erase_if(list, [&](auto& shown) { return shown->id == id; });
    auto owned = std::ranges::count_if(list, [&](auto& shown) { return shown->owner == &self; });
    if (std::size_t(owned) >= maxShownPerView) {
        auto oldest = std::ranges::find_if(list, [&](auto& shown) { return shown->owner == &self; });
        withdraw((*oldest)->id);
        list.erase(oldest);
    }
    auto shown = std::make_unique<Shown>();
    shown->id = id;
    shown->notification = GObjectPtr<WebKitNotification>::retain(notification);
    shown->owner = &self;
    shown->web = &self.m_web;
    shown->closed = SignalConnection(notification, g_signal_connect(notification, "closed", G_CALLBACK(notificationClosed), nullptr));
    list.push_back(std::move(shown));
    g_application_send_notification(app, id.c_str(), desktop.get());
    return TRUE;
}
