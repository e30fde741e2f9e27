// The page's Web Notifications on the desktop, through the app's own windows in the real engine: a stand-in for
// the desktop's notification service (fake-desktop-services --notifications) on the session's private bus records
// every Notify and CloseNotification and clicks on request. GLib picks its org.freedesktop.Notifications backend
// there: no portal runs on that bus and nothing owns org.gtk.Notifications.

#include "../navigation/NavigationHarness.h"

#include "platform/gtk/engine/ViewNotifications.h"

#include <csignal>

namespace {

fs::path fakeServices;
const std::string page = std::string(workspace) + "/fixtures/notifications.html";

const std::string askPage = std::string(workspace) + "/fixtures/notify-ask.html";

std::string frameOf(const std::string& origin) { return origin + "/fixtures/notifications.html?role=frame"; }

std::string withFrame(const std::string& frame)
{
    std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(frame.c_str(), nullptr, FALSE), g_free);
    return page + "?frame=" + escaped.get();
}

// The stand-in service, running for the whole test program.
class FakeNotificationService : public testing::Environment {
public:
    static inline fs::path log;

    void SetUp() override
    {
        ASSERT_FALSE(fakeServices.empty()) << "usage: notifications_e2e FAKE-DESKTOP-SERVICES";
        auto* tmp = std::getenv("TMPDIR");
        log = fs::path(tmp ? tmp : "/tmp") / "fake-notifications.jsonl";
        fs::remove(log);
        std::string program = fakeServices.string(), logPath = log.string(), option = "--notifications";
        char* argv[] = {program.data(), logPath.data(), option.data(), nullptr};
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &m_pid, &error))
            << (error ? error->message : "");
        ASSERT_TRUE(waitFor([] { return std::ranges::any_of(readLines(log), [](auto& r) { return r.value("event", "") == "ready"; }); }))
            << "the notification service did not start";
    }

    void TearDown() override
    {
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
        g_spawn_close_pid(m_pid);
    }

    // Runs the main loop, looking now and then, until the condition holds or the limit passes.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s)
    {
        guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool met = runUntil(condition, limit);
        g_source_remove(tick);
        return met;
    }

private:
    GPid m_pid = 0;
};

class NotificationsTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        m_start = readLines(FakeNotificationService::log).size();
        reports.mark();
    }

    std::vector<json> calls(const std::string& call) const
    {
        auto all = readLines(FakeNotificationService::log);
        std::vector<json> found;
        for (auto i = m_start; i < all.size(); ++i) {
            if (all[i].value("call", "") == call)
                found.push_back(all[i]);
        }
        return found;
    }

    // The service's record of the notification with this title, waited for.
    json notified(const std::string& summary)
    {
        std::optional<json> found;
        FakeNotificationService::waitFor([&] {
            for (auto& call : calls("Notify")) {
                if (call.value("summary", "") == summary)
                    found = call;
            }
            return found.has_value();
        });
        EXPECT_TRUE(found) << "no notification " << summary;
        settle();
        return found.value_or(json::object());
    }

    // Lets the app take in the service's answers so far: GLib learns the id the service gave a notification only
    // from the answer to its Notify, and without it can neither replace nor withdraw that notification. A call on
    // the app's own connection is answered after those; once it is, a low-priority idle runs after their dispatch.
    static void settle()
    {
        auto* bus = g_application_get_dbus_connection(g_application_get_default());
        ASSERT_TRUE(bus);
        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
            nullptr, &error);
        ASSERT_TRUE(reply) << error->message;
        g_variant_unref(reply);
        bool idle = false;
        g_idle_add_full(G_PRIORITY_LOW, [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        }, &idle, nullptr);
        ASSERT_TRUE(runUntil([&] { return idle; }));
    }

    bool closed(unsigned id) const
    {
        return std::ranges::any_of(calls("CloseNotification"), [&](auto& call) { return call.value("id", 0u) == id; });
    }

    // The first report of the fixture with these fields, waited for.
    json report(const json& fields, const std::string& fixture = "notifications")
    {
        std::optional<json> found;
        FakeNotificationService::waitFor([&] {
            for (auto& entry : reports.entries()) {
                auto& body = entry["body"];
                if (!body.is_object() || body.value("fixture", "") != fixture)
                    continue;
                if (std::ranges::all_of(fields.items(), [&](auto item) { return body.contains(item.key()) && body[item.key()] == item.value(); })) {
                    found = body;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(found) << "no report " << fields;
        return found.value_or(json::object());
    }

    PelmirWindow& openPage(const std::string& address)
    {
        auto& window = open(address);
        report({{"event", "loaded"}, {"role", "page"}});
        return window;
    }

    static void click(unsigned id)
    {
        GError* error = nullptr;
        auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_TRUE(bus) << error->message;
        auto* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.pelmir.Test.Notifications", "Click", g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
            nullptr, &error);
        ASSERT_TRUE(reply) << error->message;
        g_variant_unref(reply);
        g_object_unref(bus);
    }

    static GtkWindow* gtkWindow(PelmirWindow& window)
    {
        return static_cast<GtkPlatformWindow&>(window.window()).gtkWindow();
    }

    // How many notifications reached the service whose titles begin so.
    long notifiedStartingWith(const std::string& start) const
    {
        return std::ranges::count_if(calls("Notify"), [&](auto& call) { return call.value("summary", "").starts_with(start); });
    }

    SiteLog reports {"reports.log"};

private:
    std::size_t m_start = 0;
};

TEST_F(NotificationsTest, AWorkspacePagesNotificationsReachTheDesktopAsTheAppsOwn)
{
    auto& window = open(page);
    EXPECT_EQ(report({{"event", "loaded"}})["permission"], "granted") << "granted before the first page";

    run(window, "notify('Hello', {body: 'World'}); true");
    auto hello = notified("Hello");
    EXPECT_EQ(hello["body"], "World");
    EXPECT_EQ(hello["hints"].value("desktop-entry", ""), "org.pelmir.NavigationTest") << hello;
    EXPECT_EQ(hello["actions"], json({"default", ""})) << "a click reaches the app";

    // A tag names the notification a newer one replaces.
    run(window, "notify('First', {tag: 'chat-1'}); true");
    auto first = notified("First");
    run(window, "notify('Second', {tag: 'chat-1', body: 'newer'}); true");
    auto second = notified("Second");
    EXPECT_EQ(second["replacesId"], first["id"]);
    EXPECT_NE(hello["id"], first["id"]);

    // A huge body is cut for the desktop, and still shows its text.
    run(window, "notify('Huge', {body: 'é'.repeat(200000)}); true");
    auto huge = notified("Huge");
    auto body = huge.value("body", "");
    EXPECT_EQ(g_utf8_strlen(body.c_str(), -1), 1000);
    EXPECT_TRUE(body.starts_with("éé") && body.ends_with("…")) << body.substr(0, 20);

    // An icon address that leads nowhere changes nothing of the texts.
    run(window, "notify('Broken icon', {body: 'still here', icon: 'https://nowhere.invalid/icon.png'}); true");
    EXPECT_EQ(notified("Broken icon")["body"], "still here");

    // The page closes one: it leaves the desktop.
    run(window, "window.closing = notify('Closing'); true");
    auto closing = notified("Closing");
    run(window, "window.closing.close(); true");
    EXPECT_TRUE(FakeNotificationService::waitFor([&] { return closed(closing["id"]); })) << closing;
    EXPECT_FALSE(closed(hello["id"]));
}

// Another site's frame is refused what it asks; a frame of a granted origin inside the workspace page is not the
// workspace page, and neither is a page of a host that is no link host in a window of its own. A later notification of the
// workspace page from the same process shows that theirs would have arrived by then.
TEST_F(NotificationsTest, FramesAndOutsidePagesNotifyNothing)
{
    struct Case {
        const char* name;
        std::string frame;
        const char* permission; // what Notification.permission reads in the frame after its request was refused
    };
    const Case cases[] = {
        {"another site", frameOf("https://other.pelmir.test"), "default"},
        // Its origin may notify, so the engine shows what it makes: only the frame tells it from the workspace page.
        {"another link host", frameOf("https://www.pelmir.test"), "granted"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        reports.mark();
        auto& window = open(withFrame(row.frame));
        auto asked = report({{"event", "asked"}, {"role", "frame"}});
        EXPECT_EQ(asked["answer"], "denied") << asked;
        EXPECT_EQ(asked["permission"], row.permission) << asked;
        report({{"event", "made"}, {"role", "frame"}});
        run(window, std::string("notify('After ") + row.name + "'); true");
        notified(std::string("After ") + row.name);
    }

    // A page of the workspace's sign-in host, which the window shows but whose host is no link host.
    reports.mark();
    open(frameOf("https://login.pelmir.test"));
    auto asked = report({{"event", "asked"}});
    EXPECT_EQ(asked["answer"], "denied") << asked;
    report({{"event", "error"}, {"title", "from https://login.pelmir.test"}});

    for (auto& call : calls("Notify"))
        EXPECT_FALSE(call.value("summary", "").starts_with("from ")) << call;
}

// The desktop's click on a notification of a window behind another: that window comes forward, and the page that
// made the notification gets its click event.
TEST_F(NotificationsTest, AClickBringsItsWindowForwardAndReachesThePage)
{
    auto& first = open(page);
    run(first, "notify('Click me'); true");
    auto shown = notified("Click me");

    auto& second = open(page);
    gtk_window_present(gtkWindow(second));
    ASSERT_TRUE(FakeNotificationService::waitFor([&] { return gtk_window_is_active(gtkWindow(second)); }));
    EXPECT_FALSE(gtk_window_is_active(gtkWindow(first)));

    click(shown["id"]);
    report({{"event", "click"}, {"title", "Click me"}});
    EXPECT_TRUE(FakeNotificationService::waitFor([&] { return gtk_window_is_active(gtkWindow(first)); }))
        << "the window of the notification is in front";
}

TEST_F(NotificationsTest, ClosingTheWindowWithdrawsItsNotifications)
{
    auto& staying = open(page);
    run(staying, "notify('Stays'); true");
    auto stays = notified("Stays");
    auto& closing = open(page);
    run(closing, "notify('Goes one'); notify('Goes two', {tag: 't'}); true");
    auto one = notified("Goes one"), two = notified("Goes two");

    closing.close();
    EXPECT_TRUE(FakeNotificationService::waitFor([&] { return closed(one["id"]) && closed(two["id"]); }));
    EXPECT_FALSE(closed(stays["id"]));
}

// Thousands of notifications at once: the desktop gets a sane few, and the app stays responsive.
TEST_F(NotificationsTest, AFloodIsCutDownToASanePace)
{
    auto& window = open(page);
    EXPECT_EQ(run(window, "for (let i = 0; i < 3000; ++i) new Notification('Flood ' + i); 'made'"), "made");
    auto flood = [&] {
        return std::ranges::count_if(calls("Notify"), [](auto& call) { return call.value("summary", "").starts_with("Flood "); });
    };
    EXPECT_TRUE(FakeNotificationService::waitFor([&] { return flood() > 0; }));
    // Another window's notification after the flood: by the time it arrives, the app has been through the flood.
    auto& other = open(page);
    run(other, "notify('After the flood'); true");
    notified("After the flood");
    EXPECT_LE(flood(), long(ViewNotifications::maxPerPeriod));
    EXPECT_EQ(run(window, "document.title"), "Notifications") << "the page still answers";
}


// Most workspace pages ask before they notify: once loaded, or from a "turn on notifications" button. The
// workspace page's main frame is granted, stays granted, and what it shows next reaches the desktop.
TEST_F(NotificationsTest, TheWorkspacePageThatAsksIsGrantedAndNotifies)
{
    {
        SCOPED_TRACE("asked on load");
        auto& window = open(askPage + "?ask=load");
        auto asked = report({{"event", "asked"}, {"how", "load"}}, "notify-ask");
        EXPECT_EQ(asked["answer"], "granted") << asked;
        EXPECT_EQ(asked["permission"], "granted") << asked;
        EXPECT_EQ(notified("load notification")["body"], "after asking");
        report({{"event", "show"}, {"title", "load notification"}}, "notify-ask");
        window.close();
    }
    {
        SCOPED_TRACE("asked from the page's button");
        reports.mark();
        auto& window = open(askPage);
        report({{"event", "loaded"}}, "notify-ask");
        ASSERT_EQ(clickInPage(window, 160, 80), 0) << "xdotool";
        auto asked = report({{"event", "asked"}, {"how", "click"}}, "notify-ask");
        EXPECT_EQ(asked["answer"], "granted") << asked;
        EXPECT_EQ(asked["permission"], "granted") << asked;
        notified("click notification");
        // Granted it stays, through a reload.
        reports.mark();
        window.web().reload();
        EXPECT_EQ(report({{"event", "loaded"}}, "notify-ask")["permission"], "granted");
        run(window, "notify('After the reload'); true");
        notified("After the reload");
    }
    for (auto& call : calls("Notify"))
        EXPECT_NE(call.value("summary", ""), "") << call;
}

// Frames of the workspace page ask in between: another site's, another link host's and the workspace's own
// origin's. Each is answered "denied" and the page's own permission stays as it was: its next notification
// still arrives, and its next ask is still granted. One process holds the engine's answers for every frame of
// an origin, so an answer given to a frame would be its page's too.
TEST_F(NotificationsTest, FramesThatAskInBetweenLeaveThePageGranted)
{
    auto& window = open(askPage + "?ask=load");
    EXPECT_EQ(report({{"event", "asked"}, {"how", "load"}}, "notify-ask")["answer"], "granted");
    for (auto origin : {"https://other.pelmir.test", "https://www.pelmir.test", workspace}) {
        SCOPED_TRACE(origin);
        reports.mark();
        run(window, "addFrame('" + frameOf(origin) + "'); true");
        auto asked = report({{"event", "asked"}, {"role", "frame"}, {"origin", origin}});
        EXPECT_EQ(asked["answer"], "denied") << asked;
        report({{"event", "made"}, {"role", "frame"}, {"origin", origin}});
        EXPECT_EQ(run(window, "Notification.permission"), "granted");
        run(window, std::string("notify('Still here after ") + origin + "'); true");
        notified(std::string("Still here after ") + origin);
    }
    reports.mark();
    run(window, "askMany(1); true");
    EXPECT_EQ(report({{"event", "asked-many"}}, "notify-ask")["answers"], json({{"granted", 1}}));
    EXPECT_EQ(notifiedStartingWith("from "), 0);
}

// A page that asks a thousand times at once gets one answer for each, and so does a frame that may not notify;
// the app answers the page meanwhile.
TEST_F(NotificationsTest, AThousandAsksGetAThousandAnswers)
{
    auto& window = open(askPage + "?many=1000");
    auto page = report({{"event", "asked-many"}, {"origin", workspace}}, "notify-ask");
    EXPECT_EQ(page["answers"], json({{"granted", 1000}})) << page;
    EXPECT_EQ(page["callbacks"], 1000);
    EXPECT_EQ(page["permission"], "granted");

    run(window, "addFrame('https://other.pelmir.test/fixtures/notify-ask.html?many=1000'); true");
    auto frame = report({{"event", "asked-many"}, {"origin", "https://other.pelmir.test"}}, "notify-ask");
    EXPECT_EQ(frame["answers"], json({{"denied", 1000}})) << frame;
    EXPECT_EQ(frame["callbacks"], 1000);
    EXPECT_EQ(run(window, "Notification.permission"), "granted");
    run(window, "notify('After a thousand asks'); true");
    notified("After a thousand asks");
}

// A frame inside the workspace page, of another link host or of the workspace's own origin, registers a service
// worker and notifies through it, from the window (registration.showNotification) and from the worker's own
// scope, and from a dedicated worker: none of it reaches the desktop. The workspace page's own notification
// afterwards shows that theirs would have arrived by then.
TEST_F(NotificationsTest, WorkersOfFramesNotifyNothing)
{
    for (auto origin : {"https://www.pelmir.test", workspace}) {
        SCOPED_TRACE(origin);
        reports.mark();
        auto frame = std::string(origin) + "/fixtures/notify-sw.html?auto=1&scope=frame";
        auto& window = open(withFrame(frame));
        auto refused = report({{"event", "register-error"}, {"top", false}}, "notify-sw");
        EXPECT_NE(refused.value("error", "").find("may not register a service worker"), std::string::npos) << refused;
        auto dedicated = report({{"event", "dedicated"}, {"top", false}}, "notify-sw");
        EXPECT_EQ(dedicated["made"], true) << "the engine has Notification in workers: " << dedicated;
        report({{"event", "shared"}, {"top", false}}, "notify-sw"); // this engine has no Notification in shared workers
        report({{"event", "done"}, {"top", false}}, "notify-sw");
        run(window, std::string("notify('After the workers of ") + origin + "'); true");
        notified(std::string("After the workers of ") + origin);
    }
    EXPECT_EQ(notifiedStartingWith("SW window "), 0) << "registration.showNotification in the frame";
    EXPECT_EQ(notifiedStartingWith("SW worker "), 0) << "showNotification in the worker's scope";
    EXPECT_EQ(notifiedStartingWith("Dedicated worker"), 0);
    EXPECT_EQ(notifiedStartingWith("Shared worker"), 0);
}

// The page's icon, fetched by the page's main frame the way the page fetches: the notification shows at once
// with the app's icon, then again in its place with the page's, as a small PNG file of the app's own. An icon
// that is huge, vast once decoded, no image, of another site that does not share it, or never answered leaves
// the notification as it first showed, its text on time.
TEST_F(NotificationsTest, ThePagesIconFollowsItsText)
{
    SiteLog requests {"requests.log"};
    auto& window = open(page);
    const std::string appIcon = g_application_get_application_id(g_application_get_default());
    run(window, "notify('With icon', {body: 'b', icon: '/fixtures/notify-icon.png'}); true");
    auto first = notified("With icon");
    EXPECT_EQ(first["hints"].value("image-path", ""), appIcon) << "the app's icon until the page's is ready";
    auto replacement = [&](const json& shown) {
        std::optional<json> found;
        for (auto& call : calls("Notify")) {
            if (call.value("replacesId", 0u) == shown.value("id", 0u) && call.value("summary", "") == shown.value("summary", ""))
                found = call;
        }
        return found;
    };
    ASSERT_TRUE(FakeNotificationService::waitFor([&] { return replacement(first).has_value(); })) << "sent again with the page's icon";
    auto withIcon = *replacement(first);
    EXPECT_EQ(withIcon["body"], "b");
    fs::path file = withIcon["hints"].value("image-path", "");
    ASSERT_TRUE(file.is_absolute()) << withIcon;
    int width = 0, height = 0;
    auto* format = gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
    ASSERT_TRUE(format) << file;
    std::unique_ptr<char, decltype(&g_free)> formatName(gdk_pixbuf_format_get_name(format), g_free);
    EXPECT_STREQ(formatName.get(), "png");
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 96);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(contains(requested(requests, "workspace.pelmir.test"), "/fixtures/notify-icon.png")) << "fetched through the page's network";

    // The same icon again is at hand: the notification shows with it at once.
    run(window, "notify('Same icon', {icon: '/fixtures/notify-icon.png'}); true");
    EXPECT_EQ(notified("Same icon")["hints"].value("image-path", ""), file.string());

    struct Case {
        const char* name;
        std::string icon;
    };
    const Case cases[] = {
        {"huge", "/__download?size=50000000&type=image/png&disposition=none"},
        {"vast once decoded", "/fixtures/notify-icon-vast.png"},
        {"no image", "/fixtures/notifications.html"},
        {"another site", "https://other.pelmir.test/fixtures/notify-icon.png"},
        {"never answered", "/__slow?ms=15000"},
    };
    std::vector<json> plain;
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto start = std::chrono::steady_clock::now();
        run(window, std::string("notify('Icon ") + row.name + "', {body: 'text', icon: '" + row.icon + "'}); true");
        auto shown = notified(std::string("Icon ") + row.name);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the text does not wait for the icon";
        EXPECT_EQ(shown["body"], "text");
        EXPECT_EQ(shown["hints"].value("image-path", ""), appIcon);
        plain.push_back(shown);
    }
    // A good icon asked for after them is shown, so theirs had their time.
    run(window, "notify('Icon after them', {icon: '/fixtures/notify-icon.png?after=1'}); true");
    auto after = notified("Icon after them");
    EXPECT_TRUE(FakeNotificationService::waitFor([&] { return replacement(after).has_value(); }));
    for (auto& shown : plain)
        EXPECT_FALSE(replacement(shown)) << shown;
    EXPECT_EQ(run(window, "document.title"), "Notifications") << "the page still answers";
}

// The workspace page's own service worker: its registration is the page's, and what the page shows through it
// is the page's notification, paced and shortened like any other. What a dedicated worker makes cannot be told
// from another frame's worker's, so it shows for nobody. What the worker shows from its own scope is the
// engine's alone: no app sees it (README says so).
TEST_F(NotificationsTest, TheWorkspacePagesServiceWorkerNotifiesByThePagesRules)
{
    open(std::string(workspace) + "/fixtures/notify-sw.html?auto=1&scope=page&count=30");
    report({{"event", "registered"}, {"top", true}}, "notify-sw");
    auto shown = report({{"event", "window-shown"}, {"top", true}}, "notify-sw");
    EXPECT_EQ(shown["resolved"], 30) << shown;
    report({{"event", "worker-shown"}, {"top", true}}, "notify-sw");
    report({{"event", "done"}, {"top", true}}, "notify-sw");
    auto& other = open(page);
    run(other, "notify('After the page worker'); true");
    notified("After the page worker");
    auto fromWindow = notifiedStartingWith("SW window ");
    EXPECT_GT(fromWindow, 0);
    EXPECT_LE(fromWindow, long(ViewNotifications::maxPerPeriod));
    for (auto& call : calls("Notify")) {
        auto summary = call.value("summary", "");
        if (summary.starts_with("SW window ")) {
            EXPECT_EQ(g_utf8_strlen(summary.c_str(), -1), ViewNotifications::maxTitle) << summary.substr(0, 40);
        }
    }
    EXPECT_EQ(notifiedStartingWith("Dedicated worker"), 0);
    std::cout << "from the worker's own scope: " << notifiedStartingWith("SW worker ") << " reached the service" << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        fakeServices = argv[1];
    // GLib would send through the portal whatever the bus holds when told to.
    unsetenv("GTK_USE_PORTAL");
    testing::AddGlobalTestEnvironment(new Session);
    testing::AddGlobalTestEnvironment(new FakeNotificationService);
    return RUN_ALL_TESTS();
}
