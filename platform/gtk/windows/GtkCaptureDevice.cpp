// Capture permission on Linux. A program outside a sandbox has no per-program gate on the microphone or the
// camera; where the desktop's portal offers camera access, the camera goes through it, and the portal (or its
// stored answer) decides.

#include "platform/CaptureDevice.h"

#include "platform/gtk/glib/GObjectPtr.h"

#include <gio/gio.h>

#include <atomic>
#include <string>

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* cameraInterface = "org.freedesktop.portal.Camera";
// Long enough for the bus to start a portal that is not running yet, short enough not to freeze the window.
constexpr int portalTimeoutMilliseconds = 5000;

GObjectPtr<GDBusConnection> sessionBus()
{
    return GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

bool portalOffersCamera(GDBusConnection* bus)
{
    GVariantPtr reply(g_dbus_connection_call_sync(bus, portalName, portalPath, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", cameraInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        portalTimeoutMilliseconds, nullptr, nullptr));
    return bool(reply);
}

// One camera access request to the portal, answered once: by the portal's Response, by a failed call, or
// with a refusal when the portal leaves the bus before answering.
class CameraRequest {
public:
    CameraRequest(GObjectPtr<GDBusConnection> bus, Once<bool> completion)
        : m_bus(std::move(bus)), m_completion(std::move(completion))
    {
    }

    void start()
    {
        static std::atomic<unsigned> counter {0};
        std::string token = "pelmir" + std::to_string(++counter);
        // The portal names the request object after our unique name and the token; listening before the call
        // means its answer cannot slip by.
        std::string sender = g_dbus_connection_get_unique_name(m_bus.get()) + 1;
        for (auto& c : sender) {
            if (c == '.')
                c = '_';
        }
        m_pending = 2; // the call's reply and the answer
        listen(std::string(portalPath) + "/request/" + sender + "/" + token);
        m_watch = g_bus_watch_name_on_connection(m_bus.get(), portalName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
            [](GDBusConnection*, const char*, gpointer data) { static_cast<CameraRequest*>(data)->finish(false); },
            this, nullptr);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_dbus_connection_call(m_bus.get(), portalName, portalPath, cameraInterface, "AccessCamera",
            g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<CameraRequest*>(data);
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
                if (!reply) {
                    self->finish(false);
                    self->release();
                    return;
                }
                const char* handle = nullptr;
                g_variant_get(reply.get(), "(&o)", &handle);
                // Older portals choose the request path themselves.
                if (self->m_completion && handle && self->m_path != handle)
                    self->listen(handle);
                self->release();
            },
            this);
    }

private:
    ~CameraRequest()
    {
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
        if (m_watch)
            g_bus_unwatch_name(m_watch);
    }

    void listen(const std::string& path)
    {
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
        m_path = path;
        m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), nullptr, "org.freedesktop.portal.Request",
            "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                gpointer data) {
                guint32 response = 2;
                if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
                    g_variant_get(parameters, "(u@a{sv})", &response, nullptr);
                static_cast<CameraRequest*>(data)->finish(response == 0);
            },
            this, nullptr);
    }

    void finish(bool granted)
    {
        if (!m_completion)
            return;
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), std::exchange(m_subscription, 0));
        if (m_watch)
            g_bus_unwatch_name(std::exchange(m_watch, 0));
        m_completion(granted);
        release();
    }

    // Freed once the call has returned and the answer is given, whichever comes last.
    void release()
    {
        if (--m_pending == 0)
            delete this;
    }

    GObjectPtr<GDBusConnection> m_bus;
    Once<bool> m_completion;
    std::string m_path;
    guint m_subscription = 0;
    guint m_watch = 0;
    int m_pending = 0;
};

class PortalCaptureDevice final : public CaptureDevice {
public:
    CaptureAuthorizationStatus authorizationStatus(CaptureMediaType type) override
    {
        if (type == CaptureMediaType::Audio)
            return CaptureAuthorizationStatus::Authorized;
        auto bus = sessionBus();
        bool portal = bus && portalOffersCamera(bus.get());
        // The portal keeps its own answer and asks only when it has none: to us that is "not determined".
        return portal ? CaptureAuthorizationStatus::NotDetermined : CaptureAuthorizationStatus::Authorized;
    }

    void requestAccess(CaptureMediaType type, Once<bool> completion) override
    {
        auto bus = type == CaptureMediaType::Video ? sessionBus() : GObjectPtr<GDBusConnection> {};
        if (!bus || !portalOffersCamera(bus.get())) {
            completion(true);
            return;
        }
        (new CameraRequest(std::move(bus), std::move(completion)))->start();
    }
};

} // namespace

CaptureDevice& CaptureDevice::shared()
{
    static PortalCaptureDevice shared;
    return shared;
}
