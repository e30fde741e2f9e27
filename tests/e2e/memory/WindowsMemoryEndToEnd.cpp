// Windows the page opens and that close again give back what they held: their engine views, their GTK windows
// and the memory of the app's process (see NavigationHarness.h for the session).

#include "NavigationHarness.h"

#include <array>

namespace {

// Tells when a GObject is finalized.
class WeakObject {
public:
    explicit WeakObject(gpointer object) : m_object(object) { g_object_add_weak_pointer(G_OBJECT(object), &m_object); }
    ~WeakObject()
    {
        if (m_object)
            g_object_remove_weak_pointer(G_OBJECT(m_object), &m_object);
    }
    WeakObject(const WeakObject&) = delete;
    WeakObject& operator=(const WeakObject&) = delete;
    bool gone() const { return !m_object; }

private:
    gpointer m_object;
};

// The process's own memory in MiB: its anonymous pages (heap, allocations, stacks), which other processes sharing
// its libraries do not move.
std::int64_t heldMiB()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.starts_with("Anonymous:"))
            return std::stoll(line.substr(10)) / 1024;
    }
    return -1;
}

constexpr const char* openerPage = "https://workspace.pelmir.test/fixtures/nav-target.html?via=opener";

class WindowsMemoryTest : public NavigationTest {
protected:
    // Opens `count` windows from the opener page's own script, waits for their pages, then closes them: every
    // other one by its page (window.close()), the rest by the app (as the menu or the close button does). Checks
    // that each closed window's view and GTK window are finalized.
    void openAndClose(PelmirWindow& opener, int count, const std::string& round)
    {
        SiteLog reports("reports.log");
        run(opener, "for (let n = 0; n < " + std::to_string(count) + "; ++n)"
                    " window.open('/fixtures/nav-target.html?round=" + round + "&n=' + n); 0");
        ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == std::size_t(count) + 1; }))
            << Session::app->windows().size() - 1 << " of " << count << " windows opened";
        std::vector<std::string> pages;
        for (int n = 0; n < count; ++n)
            pages.push_back(std::string(workspace) + "/fixtures/nav-target.html?round=" + round + "&n=" + std::to_string(n));
        ASSERT_TRUE(runUntil([&] { return std::ranges::all_of(pages, [&](auto& page) { return loaded(reports, page); }); }))
            << "not every opened window loaded its page";

        std::vector<std::unique_ptr<WeakObject>> views, windows;
        std::vector<PelmirWindow*> opened;
        for (auto& window : Session::app->windows()) {
            if (&*window == &opener)
                continue;
            opened.push_back(&*window);
            views.push_back(std::make_unique<WeakObject>(engineView(*window).view()));
            windows.push_back(std::make_unique<WeakObject>(static_cast<GtkPlatformWindow&>(window->window()).gtkWindow()));
        }
        for (std::size_t n = 0; n < opened.size(); ++n) {
            if (n % 2)
                opened[n]->close();
            else
                opened[n]->web().evaluateJavaScript("window.close()", Once<Result<json>>([](auto) { }));
        }
        ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 1; }))
            << Session::app->windows().size() - 1 << " windows still open";
        EXPECT_EQ(&*Session::app->windows().front(), &opener);
        auto alive = [](auto& objects) { return std::ranges::count_if(objects, [](auto& object) { return !object->gone(); }); };
        EXPECT_TRUE(runUntil([&] { return alive(views) == 0; }, 10s)) << alive(views) << " closed windows' views live on";
        EXPECT_TRUE(runUntil([&] { return alive(windows) == 0; }, 10s)) << alive(windows) << " closed GTK windows live on";
    }
};

TEST_F(WindowsMemoryTest, WindowsThatCloseGiveBackTheirViewsWindowsAndMemory)
{
    constexpr int windowsPerRound = 20, rounds = 4;
    // Twenty open windows hold some 300 MiB more than the base here; closed, they may keep a fraction of that.
    constexpr std::int64_t settledMiB = 96, growthMiB = 48;
    auto& opener = open(openerPage);
    // One window first, so that what the first window of the process loads once (code, fonts, caches) is in the
    // base.
    openAndClose(opener, 1, "warm-up");
    auto base = heldMiB();
    ASSERT_GT(base, 0);
    std::vector<std::int64_t> held;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        openAndClose(opener, windowsPerRound, std::to_string(round));
        if (HasFatalFailure())
            return;
#ifndef __SANITIZE_ADDRESS__ // the sanitizer holds freed memory back on purpose
        // Memory goes back once the windows have gone; a process that keeps it never gets there.
        runUntil([&] { return heldMiB() - base <= settledMiB / 2; }, 10s);
        held.push_back(heldMiB());
        EXPECT_LE(held.back() - base, settledMiB) << "closed windows' memory stays with the process: "
                                                   << held.back() << " MiB held, " << base << " MiB before";
#endif
    }
    // From the middle round to the last, what is held does not grow: no round leaves memory behind.
    if (!held.empty()) {
        EXPECT_LE(held.back() - held[rounds / 2 - 1], growthMiB) << held[rounds / 2 - 1] << " MiB, then " << held.back();
    }
}

// A window closed by the app while its page waits on an alert sheet goes with its sheet, and the page's process,
// which every window the page opened shares and which waits on the alert, goes on.
TEST_F(WindowsMemoryTest, AWindowClosedWithItsSheetUpGoesWithTheSheet)
{
    auto& opener = open(openerPage);
    // Real sheets, not the scripted answers, for this test only.
    struct RealSheets {
        std::string scripted = Session::dialogs.string();
        RealSheets() { unsetenv("PELMIR_TEST_DIALOGS"); }
        ~RealSheets() { setenv("PELMIR_TEST_DIALOGS", scripted.c_str(), 1); }
    } realSheets;
    auto sheets = [] {
        std::vector<GtkWindow*> found;
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint index = 0; index < g_list_model_get_n_items(toplevels); ++index) {
            auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, index)));
            if (GTK_IS_MESSAGE_DIALOG(window.get()))
                found.push_back(window.get());
        }
        return found;
    };
    run(opener, "window.open('/fixtures/dialogs.html?run=alert&message=Session%20expired'); 0");
    ASSERT_TRUE(runUntil([&] { return Session::app->windows().size() == 2 && sheets().size() == 1; })) << "no sheet came up";
    auto& popup = *Session::app->windows().back();
    WeakObject view(engineView(popup).view()), window(static_cast<GtkPlatformWindow&>(popup.window()).gtkWindow()),
        sheet(sheets().front());
    popup.close();
    EXPECT_TRUE(runUntil([&] { return Session::app->windows().size() == 1; }));
    EXPECT_TRUE(runUntil([&] { return view.gone() && window.gone() && sheet.gone(); }, 10s))
        << "view " << !view.gone() << ", window " << !window.gone() << ", sheet " << !sheet.gone() << " live on";
    EXPECT_EQ(run(opener, "6 * 7"), json(42)) << "the pages' process still waits on the alert";
}

// On a machine without a GPU (no render node, as on the test machines), the windows are drawn by GTK's cairo
// renderer, the pages are painted without GL compositing, and the page still reaches the window's pixels.
TEST_F(WindowsMemoryTest, WithoutAGpuTheWindowsDrawThePageInSoftware)
{
    if (GtkEngine::machineHasGpu())
        GTEST_SKIP() << "this machine has a GPU";
    auto& window = open(openerPage);
    auto* gtkWindow = static_cast<GtkPlatformWindow&>(window.window()).gtkWindow();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtkWindow)); }));
    auto* renderer = gtk_native_get_renderer(GTK_NATIVE(gtkWindow));
    ASSERT_TRUE(renderer);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(engineView(window).view())),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    run(window, "document.documentElement.style.background = document.body.style.background = 'rgb(18, 52, 86)'; 0");
    // The pixel at the middle of the page, as the window's own renderer draws the window now (B, G, R, A).
    auto middle = [&]() -> std::array<guchar, 4> {
        int width = gtk_widget_get_width(GTK_WIDGET(gtkWindow)), height = gtk_widget_get_height(GTK_WIDGET(gtkWindow));
        auto paintable = GObjectPtr<GdkPaintable>::adopt(gtk_widget_paintable_new(GTK_WIDGET(gtkWindow)));
        auto* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable.get(), GDK_SNAPSHOT(snapshot), width, height);
        GOwned<GskRenderNode, gsk_render_node_unref> node(gtk_snapshot_free_to_node(snapshot));
        if (!node)
            return {};
        auto texture = GObjectPtr<GdkTexture>::adopt(gsk_renderer_render_texture(renderer, node.get(), nullptr));
        std::vector<guchar> pixels(std::size_t(width) * height * 4);
        gdk_texture_download(texture.get(), pixels.data(), std::size_t(width) * 4);
        auto at = (std::size_t(height / 2) * width + width / 2) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    };
    std::array<guchar, 4> seen {};
    EXPECT_TRUE(runUntil([&] { return (seen = middle()) == std::array<guchar, 4> {86, 52, 18, 255}; }))
        << "the window shows (B, G, R) " << int(seen[0]) << ", " << int(seen[1]) << ", " << int(seen[2]);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Session);
    return RUN_ALL_TESTS();
}
