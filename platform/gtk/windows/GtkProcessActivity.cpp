// Process activities on Linux: inhibitors of the desktop session, through GtkApplication.

#include "platform/ProcessActivity.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <gtk/gtk.h>

#include <set>

namespace {

// The option bits of an activity that have an equivalent here.
constexpr std::uint64_t suddenTerminationDisabled = 1ULL << 14;
constexpr std::uint64_t automaticTerminationDisabled = 1ULL << 15;
constexpr std::uint64_t idleSystemSleepDisabled = 1ULL << 20;
constexpr std::uint64_t idleDisplaySleepDisabled = 1ULL << 40;

GtkApplicationInhibitFlags inhibitFlags(std::uint64_t options)
{
    unsigned flags = 0;
    // Not being ended while the page transfers means the session must not log out under it.
    if (options & (suddenTerminationDisabled | automaticTerminationDisabled))
        flags |= GTK_APPLICATION_INHIBIT_LOGOUT;
    if (options & idleSystemSleepDisabled)
        flags |= GTK_APPLICATION_INHIBIT_SUSPEND;
    if (options & idleDisplaySleepDisabled)
        flags |= GTK_APPLICATION_INHIBIT_IDLE;
    return GtkApplicationInhibitFlags(flags);
}

class Inhibitor;

// Every inhibitor still held, so that those left when the application shuts down are released while it can
// still release them (GTK drops its session connection at shutdown).
std::set<Inhibitor*>& heldInhibitors()
{
    static std::set<Inhibitor*> held;
    return held;
}

class Inhibitor final : public ProcessActivity::Token {
public:
    Inhibitor(GtkApplication* application, guint cookie)
        : m_application(GObjectPtr<GtkApplication>::retain(application)), m_cookie(cookie)
    {
        if (m_cookie)
            heldInhibitors().insert(this);
    }
    ~Inhibitor() override { release(); }

    void release()
    {
        if (!m_cookie)
            return;
        heldInhibitors().erase(this);
        gtk_application_uninhibit(m_application.get(), std::exchange(m_cookie, 0));
    }

private:
    GObjectPtr<GtkApplication> m_application;
    // 0 when the session has no inhibitor service (no session manager, no portal): nothing to release.
    guint m_cookie;
};

class GtkProcessActivity final : public ProcessActivity {
public:
    std::unique_ptr<Token> beginActivity(std::uint64_t options, const std::string& reason) override
    {
        auto* application = GTK_IS_APPLICATION(g_application_get_default())
            ? GTK_APPLICATION(g_application_get_default()) : nullptr;
        auto flags = inhibitFlags(options);
        if (!application || !flags || !g_application_get_is_registered(G_APPLICATION(application)))
            return std::make_unique<Inhibitor>(application, 0);
        watchShutdown(application);
        // No window: the activity belongs to the program, not to the window that asked.
        guint cookie = gtk_application_inhibit(application, nullptr, flags, reason.c_str());
        return std::make_unique<Inhibitor>(application, cookie);
    }

private:
    void watchShutdown(GtkApplication* application)
    {
        if (m_watched == application)
            return;
        m_watched = application;
        // Runs before GtkApplication's own shutdown handler, while the session connection still exists.
        g_signal_connect(application, "shutdown", gcallback([](GApplication*, gpointer) {
            auto held = heldInhibitors();
            for (auto* inhibitor : held)
                inhibitor->release();
        }), nullptr);
    }

    GtkApplication* m_watched = nullptr;
};

} // namespace

ProcessActivity& ProcessActivity::processInfo()
{
    static GtkProcessActivity shared;
    return shared;
}
