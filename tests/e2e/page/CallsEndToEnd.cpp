// Calls on this machine's engine, built without WebRTC (RTCPeerConnection undefined), in the app's own windows: the
// workspace page that reaches for calls gets a bar in its window, once per page, whose button hands the window's
// page to the desktop's browser (the recording handler); pages that never reach for them, another site's frame
// that does, and a page with a stand-in of its own get none. Real clicks on the bar's button.

#include "../navigation/NavigationHarness.h"

namespace {

constexpr const char* meetPage = "https://workspace.pelmir.test/Meet";
constexpr const char* callsPage = "https://workspace.pelmir.test/fixtures/calls.html";

// The widgets of the type under `root`, `root` too, depth first.
std::vector<GtkWidget*> all(GtkWidget* root, GType type)
{
    std::vector<GtkWidget*> found;
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type))
        found.push_back(root);
    for (auto* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        auto below = all(child, type);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

class CallsTest : public NavigationTest {
protected:
    static GtkWindow* gtkWindow(PelmirWindow& window) { return static_cast<GtkPlatformWindow&>(window.window()).gtkWindow(); }

    // The bars the window shows now.
    static std::vector<GtkWidget*> bars(PelmirWindow& window) { return all(GTK_WIDGET(gtkWindow(window)), GTK_TYPE_INFO_BAR); }

    static std::string barText(GtkWidget* bar)
    {
        std::string text;
        for (auto* label : all(bar, GTK_TYPE_LABEL)) {
            if (!gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON))
                text += gtk_label_get_text(GTK_LABEL(label));
        }
        return text;
    }

    // The bar's own button (not its close button): the one with a label.
    static GtkWidget* barButton(GtkWidget* bar)
    {
        for (auto* button : all(bar, GTK_TYPE_BUTTON)) {
            if (auto* label = gtk_button_get_label(GTK_BUTTON(button)); label && *label)
                return button;
        }
        return nullptr;
    }

    // Lets what the page sent the window so far arrive: a script's result comes after every message the page
    // sent before it, on the same connection.
    static void settle(PelmirWindow& window) { run(window, "1"); }

    // A real click of the pointer on the widget's middle, repeated until it had its effect.
    static void click(PelmirWindow& window, GtkWidget* widget, const std::function<bool()>& effect)
    {
        auto* toplevel = gtkWindow(window);
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }))
            << "the widget is not on the screen";
        for (int attempt = 0; attempt < 5; ++attempt) {
            graphene_point_t middle = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget)) / 2,
                float(gtk_widget_get_height(widget)) / 2), inWindow;
            ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(toplevel), &middle, &inWindow));
            double surfaceX = 0, surfaceY = 0;
            gtk_native_get_surface_transform(GTK_NATIVE(toplevel), &surfaceX, &surfaceY);
            auto xid = std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(toplevel))));
            auto command = "xdotool windowraise " + xid + " mousemove --window " + xid + " "
                + std::to_string(int(inWindow.x + surfaceX)) + " " + std::to_string(int(inWindow.y + surfaceY)) + " click 1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            if (runUntil(effect, 4s))
                return;
        }
        ADD_FAILURE() << "five clicks had no effect";
    }

    // The first report of the calls fixture from the role, waited for.
    json calls(const std::string& role)
    {
        std::optional<json> found;
        runUntil([&] {
            for (auto& entry : reports.entries()) {
                auto& body = entry["body"];
                if (body.is_object() && body.value("fixture", "") == "calls" && body.value("role", "") == role)
                    found = body;
            }
            return found.has_value();
        });
        EXPECT_TRUE(found) << "no report from the " << role;
        return found.value_or(json::object());
    }

    // The Meet page's own report of the event, the latest one.
    json meet(const std::string& event)
    {
        std::optional<json> found;
        runUntil([&] {
            for (auto& entry : reports.entries()) {
                auto& body = entry["body"];
                if (body.is_object() && body.value("page", "") == "/Meet" && body.value("event", "") == event)
                    found = body;
            }
            return found.has_value();
        });
        EXPECT_TRUE(found) << "the Meet page did not report " << event;
        return found.value_or(json::object());
    }

    SiteLog reports {"reports.log"};
};

TEST_F(CallsTest, TheMeetPageIsOfferedToTheBrowserOncePerPageAndTheButtonHandsOverItsAddress)
{
    auto& window = open(meetPage);
    // The page looked for calls as it loaded and found none: the engine has no WebRTC.
    EXPECT_EQ(meet("calls").value("available", true), false);
    ASSERT_TRUE(runUntil([&] { return !bars(window).empty(); })) << "no bar";
    ASSERT_EQ(bars(window).size(), 1u);
    auto* bar = bars(window)[0];
    EXPECT_EQ(barText(bar), "Calls need a newer web engine. Open this page in your browser?");
    auto* button = barButton(bar);
    ASSERT_TRUE(button);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Open in Browser");

    // Joining the call reaches for calls again: the same bar stays, no second one comes. Having reached once, the
    // page finds what the engine has, nothing: making a connection fails as it would without the bar.
    GWeakPtr<GtkWidget> first(bar);
    run(window, "document.getElementById('join').click()");
    EXPECT_EQ(meet("join").value("error", ""), "ReferenceError");
    settle(window);
    ASSERT_EQ(bars(window).size(), 1u);
    EXPECT_EQ(bars(window)[0], first.get().get()) << "the bar was made again";
    EXPECT_EQ(run(window, "[typeof RTCPeerConnection, 'RTCPeerConnection' in window]"), json({"undefined", false}));

    click(window, button, [&] { return !recordedAddresses().empty(); });
    EXPECT_EQ(recordedAddresses(), std::vector<std::string> {meetPage});
    EXPECT_EQ(handedOver, std::vector<std::string> {meetPage});
    EXPECT_TRUE(bars(window).empty()) << "the bar goes once its offer is taken";
    EXPECT_EQ(shown(window), meetPage) << "the window keeps its page";
    run(window, "document.getElementById('join').click()");
    settle(window);
    EXPECT_TRUE(bars(window).empty()) << "no second bar for the same page";

    // A reload is a new page: it may be offered again, once.
    LoadWatch loads(window);
    window.reloadWorkspace();
    ASSERT_TRUE(runUntil([&] { return loads.finished > 0; }));
    ASSERT_TRUE(runUntil([&] { return !bars(window).empty(); })) << "no bar after the reload";
    EXPECT_EQ(bars(window).size(), 1u);
    // A page the window goes on to takes its bar with it.
    window.web().load({*Url::parse(std::string(workspace) + "/Chat")});
    ASSERT_TRUE(runUntil([&] { return loads.committed.size() >= 2; }));
    EXPECT_TRUE(bars(window).empty());
    EXPECT_EQ(recordedAddresses().size(), 1u);
}

TEST_F(CallsTest, PagesThatNeverReachForCallsAndFramesOfOtherSitesThatDoGetNoBar)
{
    struct Case {
        const char* label;
        std::string page;
        bool frame;
        std::string pageType; // what the page's own read gave
    };
    const std::string hostileFrame = std::string(callsPage) + "?frame="
        + "https%3A%2F%2Fother.pelmir.test%2Ffixtures%2Fcalls.html%3Frole%3Dframe";
    const Case cases[] = {
        {"a page that never reaches for calls", std::string(workspace) + "/Chat", false, ""},
        {"another site's frame reaches for its own and its top window's", hostileFrame, true, "no read"},
        {"a page with a stand-in of its own", std::string(callsPage) + "?standIn=1", false, "function"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        reports.mark();
        auto& window = open(row.page);
        if (row.frame) {
            auto frame = calls("frame");
            EXPECT_EQ(frame.value("type", ""), "undefined") << frame;
            EXPECT_EQ(frame.value("topRead", ""), "SecurityError") << frame;
        }
        if (!row.pageType.empty()) {
            EXPECT_EQ(calls("page").value("type", ""), row.pageType);
        }
        settle(window);
        EXPECT_TRUE(bars(window).empty());
        window.close();
        runUntil([&] { return Session::app->windows().empty(); }, 5s);
    }
    EXPECT_TRUE(recordedAddresses().empty());
}

TEST_F(CallsTest, TheButtonHandsOverTheWindowsPageNeverTheAddressOfAFrame)
{
    // Another site's frame reached first and got nothing; then the page itself reaches: the offer is the page's.
    const std::string page = std::string(callsPage) + "?frame=https%3A%2F%2Fother.pelmir.test%2Ffixtures%2Fcalls.html%3Frole%3Dframe";
    auto& window = open(page);
    calls("frame");
    settle(window);
    ASSERT_TRUE(bars(window).empty());
    // Before the page's first read the window holds an accessor of ours; the read takes it away.
    EXPECT_EQ(run(window, "facts()"), json({{"inWindow", true}, {"own", "accessor"}}));
    EXPECT_EQ(run(window, "touch()"), "undefined");
    EXPECT_EQ(run(window, "facts()"), json({{"inWindow", false}, {"own", "none"}}));
    ASSERT_TRUE(runUntil([&] { return !bars(window).empty(); })) << "no bar";
    click(window, barButton(bars(window)[0]), [&] { return !recordedAddresses().empty(); });
    EXPECT_EQ(recordedAddresses(), std::vector<std::string> {page});
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Session);
    return RUN_ALL_TESTS();
}
