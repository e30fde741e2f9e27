// The page's notifications on the desktop's notification service.

#include "platform/gtk/engine/ViewNotifications.h"

#include "platform/gtk/engine/GtkNotificationIcons.h"
#include "platform/gtk/engine/GtkWorkspaceWebView.h"
#include "platform/gtk/engine/NavigationFrames.h"
#include "platform/gtk/protocol/NotificationProtocol.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr const char* clickAction = "pelmir-notification-clicked";
// However many a page keeps open, the desktop holds only this many of one view's; the oldest make way.
constexpr std::size_t maxShownPerView = 50;

// One notification on the desktop, under the id it was sent with.
struct Shown {
    std::string id;
    GObjectPtr<WebKitNotification> notification;
    GObjectPtr<GNotification> desktop; // as sent, to send again with the page's icon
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

// The page's icon once it is a file of ours, the app's own until then (the icon is installed under the app's id).
void setIcon(GNotification* desktop, GApplication* app, const std::optional<std::string>& file)
{
    GObjectPtr<GIcon> icon;
    if (file) {
        auto where = GObjectPtr<GFile>::adopt(g_file_new_for_path(file->c_str()));
        icon = GObjectPtr<GIcon>::adopt(g_file_icon_new(where.get()));
    } else {
        icon = GObjectPtr<GIcon>::adopt(g_themed_icon_new(g_application_get_application_id(app)));
    }
    g_notification_set_icon(desktop, icon.get());
}

Shown* findShown(const std::string& id, WebKitNotification* notification)
{
    auto& list = shownList();
    auto found = std::ranges::find_if(list, [&](auto& shown) { return shown->id == id && shown->notification.get() == notification; });
    return found == list.end() ? nullptr : found->get();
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
    m_connections.emplace_back(web.view(), g_signal_connect(web.view(), "user-message-received", G_CALLBACK(messageReceived), this));
}

ViewNotifications::~ViewNotifications()
{
    g_cancellable_cancel(m_fetches.get());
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

// Every origin that may notify was granted before the first page. The page's requestPermission is our extension's
// and never asks the engine, whose answer would hold for every frame of the origin in the web process: a request
// that comes anyway is not one of a frame we could tell, and the answer is no.
gboolean ViewNotifications::permissionRequested(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
}

// A frame asks to notify or to register a service worker, which could notify past the page: the same decision as
// for the frame's notifications, answered at once, however often it asks.
gboolean ViewNotifications::messageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, NotificationProtocol::askName))
        return FALSE;
    auto& self = *static_cast<ViewNotifications*>(data);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    bool allowed = false;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(NotificationProtocol::askType))) {
        const char *kind = nullptr, *frameURL = nullptr, *protocol = nullptr, *host = nullptr;
        gboolean isMainFrame = FALSE;
        guint64 frameID = 0;
        guint16 port = 0;
        g_variant_get(parameters, "(&sbt&s&s&sq)", &kind, &isMainFrame, &frameID, &frameURL, &protocol, &host, &port);
        FrameInfo frame {bool(isMainFrame), *frameURL ? Url::parse(frameURL) : std::nullopt, SecurityOrigin {protocol, host, port}};
        auto* delegate = self.m_web.uiDelegate();
        bool known = !std::strcmp(kind, NotificationProtocol::permissionKind) || !std::strcmp(kind, NotificationProtocol::serviceWorkerKind);
        allowed = known && delegate && delegate->allowsNotifications(self.m_web, frame);
    }
    webkit_user_message_send_reply(message,
        webkit_user_message_new(NotificationProtocol::askName, g_variant_new(NotificationProtocol::askReplyType, allowed)));
    return TRUE;
}

// The page's main frame fetches the icon the page's way; the notification already shows, and is sent again with
// the icon if it is still there when the icon is ready.
void ViewNotifications::fetchIcon(const std::string& id, const std::string& address)
{
    struct Fetch {
        std::string id, address;
        GObjectPtr<WebKitNotification> notification;
    };
    auto& list = shownList();
    auto found = std::ranges::find_if(list, [&](auto& entry) { return entry->id == id && entry->owner == this; });
    if (found == list.end())
        return;
    auto* fetch = new Fetch {id, address, (*found)->notification};
    auto* message = webkit_user_message_new(NotificationProtocol::iconName,
        g_variant_new(NotificationProtocol::iconType, address.c_str(), guint64(NotificationIcons::maxBytes)));
    webkit_web_view_send_message_to_page(m_web.view(), message, m_fetches.get(), [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
        GErrorPtr error;
        auto reply = GObjectPtr<WebKitUserMessage>::adopt(
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
        GVariant* parameters = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(NotificationProtocol::iconReplyType)))
            return;
        const char* type = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s@ay)", &type, &value);
        GVariantPtr bytesValue(value);
        GOwned<GBytes, g_bytes_unref> bytes(g_variant_get_data_as_bytes(bytesValue.get()));
        if (!g_bytes_get_size(bytes.get()) || g_bytes_get_size(bytes.get()) > NotificationIcons::maxBytes)
            return;
        NotificationIcons::shared().make(fetch->address, bytes.get(),
            [id = fetch->id, notification = fetch->notification](std::optional<std::string> file) {
                auto* shown = findShown(id, notification.get());
                auto* app = application();
                if (!file || !shown || !app)
                    return;
                setIcon(shown->desktop.get(), app, file);
                g_application_send_notification(app, id.c_str(), shown->desktop.get());
            });
    }, fetch);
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
    auto made = self.m_web.frameRequests().takeNotification({textOf(webkit_notification_get_title(notification)),
        textOf(webkit_notification_get_body(notification)), textOf(webkit_notification_get_tag(notification))});
    auto frame = made ? made->frame : unknownFrame();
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
    auto icon = made ? made->icon : std::string();
    auto keptIcon = icon.empty() ? std::nullopt : NotificationIcons::shared().kept(icon);
    setIcon(desktop.get(), app, keptIcon);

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
    shown->desktop = desktop;
    shown->owner = &self;
    shown->web = &self.m_web;
    shown->closed = SignalConnection(notification, g_signal_connect(notification, "closed", G_CALLBACK(notificationClosed), nullptr));
    list.push_back(std::move(shown));
    g_application_send_notification(app, id.c_str(), desktop.get());
    if (!icon.empty() && !keptIcon)
        self.fetchIcon(id, icon);
    return TRUE;
}
