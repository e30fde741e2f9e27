// A company's sign-in through identity providers on sites of their own (not under the workspace's site), in the
// real engine: the provider's pages load in the window and its redirect brings the window back to the
// workspace's callback, in every kind of window a person signs in from (see NavigationHarness.h).

#include "NavigationHarness.h"

namespace {

constexpr const char* sitesPage = "https://workspace.pelmir.test/fixtures/nav-sso-sites.html";
constexpr const char* sitesLink = "pelmir://app/fixtures/nav-sso-sites.html";
constexpr const char* callbackPath = "/api/auth/sso/callback";

// Where the sign-in starts: a window no page opened (the first one, or one a desktop link opened), or one that the
// workspace page opened, which shares its opener's web process.
enum class Start { FirstWindow, DesktopLink, OpenedByThePage };
// How the workspace page follows its sign-in link.
enum class Follow { RealClick, ScriptClick, LocationHref };

bool reportedLoad(const SiteLog& reports, const std::string& prefix)
{
    return std::ranges::any_of(reports.entries(), [&](const json& entry) {
        auto& body = entry["body"];
        return body.is_object() && body.value("event", "") == "load" && body.value("href", "").starts_with(prefix);
    });
}

std::optional<std::string> callbackReport(const SiteLog& reports)
{
    for (auto& entry : reports.entries()) {
        auto& body = entry["body"];
        if (body.is_object() && body.value("event", "") == "sso-callback")
            return body.value("href", "");
    }
    return std::nullopt;
}

class SignInSitesTest : public NavigationTest {
protected:
    static bool sitesPageLoaded(const SiteLog& reports, const std::string& href = sitesPage)
    {
        return std::ranges::any_of(reports.entries(), [&](const json& entry) {
            auto& body = entry["body"];
            return body.is_object() && body.value("fixture", "") == "nav-sso-sites" && body.value("href", "") == href;
        });
    }

    // The window the sign-in starts in, showing the page of sign-in links.
    PelmirWindow* startWindow(Start start)
    {
        SiteLog reports("reports.log");
        switch (start) {
        case Start::FirstWindow:
            return &open(sitesPage);
        case Start::DesktopLink: {
            auto before = Session::app->windows().size();
            Session::app->openURLs({*Url::parse(sitesLink)});
            if (!runUntil([&] { return Session::app->windows().size() > before && sitesPageLoaded(reports); }))
                return nullptr;
            watch(*Session::app->windows().back());
            return Session::app->windows().back().get();
        }
        case Start::OpenedByThePage: {
            auto& opener = open(sitesPage);
            if (run(opener, "openWindow('/fixtures/nav-sso-sites.html?opened=1')") != json(true))
                return nullptr;
            if (!runUntil([&] { return Session::app->windows().size() == 2 && sitesPageLoaded(reports, std::string(sitesPage) + "?opened=1"); }))
                return nullptr;
            watch(*Session::app->windows().back());
            return Session::app->windows().back().get();
        }
        }
        return nullptr;
    }

    static bool follow(PelmirWindow& window, Follow how, const std::string& id)
    {
        switch (how) {
        case Follow::RealClick: {
            auto box = run(window, "boxOf('" + id + "')");
            return box.is_object()
                && clickInPage(window, box["x"].get<double>() + box["width"].get<double>() / 2,
                       box["y"].get<double>() + box["height"].get<double>() / 2) == 0;
        }
        case Follow::ScriptClick: run(window, "go('" + id + "')"); return true;
        case Follow::LocationHref: run(window, "to('" + id + "')"); return true;
        }
        return false;
    }
};

TEST_F(SignInSitesTest, ACompanySignInOnAnotherSiteLoadsInTheWindowAndReturnsToTheWorkspace)
{
    // The app has launched (its first window goes): desktop links then open windows of their own.
    Session::app->applicationDidFinishLaunching();
    ASSERT_TRUE(runUntil([&] { return !Session::app->windows().empty() && Session::app->windows().front()->web().url(); }));
    closeAll();

    // The provider's shapes: the host whose sign-in page the person sees, and every host the sign-in asks.
    struct Provider {
        const char* link;
        const char* page;
        std::vector<std::string> hosts;
        const char* state;
    };
    const Provider example {"example", "login.idp-example.test", {"login.idp-example.test"}, "example"};
    // Its page hands over to another host of its site by a server redirect, whose page goes on by itself.
    const Provider through {"example-through", "login.idp-example.test", {"login.idp-example.test", "accounts.idp-example.test"}, "through"};
    // Its first answer is a server redirect to another host of its site, before any page commits.
    const Provider redirect {"example-redirect", "accounts.idp-example.test", {"login.idp-example.test", "accounts.idp-example.test"}, "redirect"};
    const Provider second {"second", "sso.second-idp.test", {"sso.second-idp.test"}, "second"};
    struct Case {
        const char* label;
        Start start;
        Follow how;
        const Provider& provider;
    };
    const Case cases[] = {
        {"first window, real click", Start::FirstWindow, Follow::RealClick, example},
        {"first window, script click, through a second host", Start::FirstWindow, Follow::ScriptClick, through},
        {"first window, script click, another provider site", Start::FirstWindow, Follow::ScriptClick, second},
        {"first window, location.href, redirected to a second host", Start::FirstWindow, Follow::LocationHref, redirect},
        {"desktop link's window, real click, redirected to a second host", Start::DesktopLink, Follow::RealClick, redirect},
        {"desktop link's window, script click, another provider site", Start::DesktopLink, Follow::ScriptClick, second},
        {"desktop link's window, location.href, through a second host", Start::DesktopLink, Follow::LocationHref, through},
        {"window the page opened, real click, another provider site", Start::OpenedByThePage, Follow::RealClick, second},
        {"window the page opened, script click, redirected to a second host", Start::OpenedByThePage, Follow::ScriptClick, redirect},
        {"window the page opened, location.href", Start::OpenedByThePage, Follow::LocationHref, example},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        auto& provider = row.provider;
        handedOver.clear();
        auto* window = startWindow(row.start);
        ASSERT_TRUE(window) << "the window of sign-in links did not open";
        SiteLog requests("requests.log");
        SiteLog reports("reports.log");
        SiteLog proxy("proxy.log");
        auto page = std::string("https://") + provider.page + "/authorize?";
        ASSERT_TRUE(follow(*window, row.how, provider.link));
        bool shown = runUntil([&] { return reportedLoad(reports, page); }, 10s);
        if (!shown) {
            // What the window did instead: whether the engine even asked the proxy for the provider, and for what.
            int connects = 0;
            for (auto& entry : proxy.entries())
                connects += entry.value("host", "") == provider.hosts.front();
            ADD_FAILURE() << "the provider's page did not load in the window: " << connects << " proxy request(s) to "
                          << provider.hosts.front() << ", " << requested(requests, provider.hosts.front()).size()
                          << " request(s) reached it; the window shows " << NavigationTest::shown(*window);
            closeAll();
            continue;
        }
        EXPECT_TRUE(window->signingInWithProvider());
        EXPECT_EQ(window->window().title(), provider.page);
        // The person goes on at the provider; its pages take the window back to the workspace's callback.
        run(*window, "go('continue')");
        ASSERT_TRUE(runUntil([&] { return callbackReport(reports).has_value(); }, 10s))
            << "the provider's redirect did not reach the callback; the window shows " << NavigationTest::shown(*window);
        auto callback = *callbackReport(reports);
        EXPECT_TRUE(callback.starts_with(std::string(workspace) + callbackPath + "?code=test-code")) << callback;
        EXPECT_NE(callback.find(std::string("state=") + provider.state), std::string::npos) << callback;
        EXPECT_TRUE(runUntil([&] { return !window->signingInWithProvider(); }));
        EXPECT_EQ(window->window().title(), "Pelmir");
        EXPECT_TRUE(NavigationTest::shown(*window).starts_with(std::string(workspace) + callbackPath));
        for (auto& host : provider.hosts) {
            auto paths = requested(requests, host);
            EXPECT_TRUE(std::ranges::any_of(paths, [](auto& path) { return path.starts_with("/__redirect?to="); })) << host;
        }
        EXPECT_TRUE(std::ranges::any_of(requested(requests, provider.page), [](auto& path) { return path.starts_with("/authorize?"); }));
        EXPECT_TRUE(handedOver.empty());
        // The sign-in is over: the provider's pages are outside pages again, for the desktop.
        auto again = std::string("https://") + provider.page + "/authorize-step2?after=1";
        requests.mark();
        run(*window, "location.href = " + json(again).dump());
        EXPECT_TRUE(runUntil([&] { return handedOver == std::vector<std::string> {again}; })) << "the provider's page did not go to the desktop";
        EXPECT_TRUE(NavigationTest::shown(*window).starts_with(std::string(workspace) + callbackPath));
        EXPECT_TRUE(requested(requests, provider.page).empty()) << "the provider's page loaded after the sign-in";
        runUntil([&] { return contains(recordedAddresses(), again); });
        fs::remove(Session::recorded);
        closeAll();
    }
}

// A person who gives up at the provider goes back: the workspace page comes again, in the page the engine makes
// for it, and the sign-in is over.
TEST_F(SignInSitesTest, BackFromAProviderOnAnotherSiteReturnsToTheWorkspacePage)
{
    for (bool byMenu : {true, false}) {
        SCOPED_TRACE(byMenu ? "the menu's Back" : "the provider page's history.back()");
        auto& window = open(sitesPage);
        SiteLog reports("reports.log");
        run(window, "go('example')");
        ASSERT_TRUE(runUntil([&] { return reportedLoad(reports, "https://login.idp-example.test/authorize?"); }, 10s));
        ASSERT_TRUE(window.signingInWithProvider());
        reports.mark();
        if (byMenu)
            window.goBackInWorkspace();
        else
            run(window, "history.back(); 0");
        EXPECT_TRUE(runUntil([&] { return sitesPageLoaded(reports); }, 10s)) << "the window shows " << NavigationTest::shown(window);
        EXPECT_EQ(NavigationTest::shown(window), sitesPage);
        EXPECT_FALSE(window.signingInWithProvider());
        EXPECT_EQ(window.window().title(), "Pelmir");
        closeAll();
    }
}

} // namespace
