// Calls on an engine without them, against the platform fakes: which reports offer the window's page to the
// browser, once per page, and what the bar's button hands over.

#include "fakes/FakePlatform.h"
#include "main/PelmirApp.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

// Builds the frame a report comes from. The address and the origin are passed apart so that a row
// can make them disagree, as an opaque origin on the workspace address does.
FrameInfo frame(bool main, const char* address, SecurityOrigin origin)
{
    return FrameInfo {main, Url::parse(address), std::move(origin)};
}

constexpr const char* meet = "https://workspace.pelmir.test/Meet";
const SecurityOrigin workspaceOrigin {"https", "workspace.pelmir.test", 0};
// Built from the two constants above it; within one source file such objects are initialised in
// order of definition, so this one has to stay below them.
const FrameInfo meetPage = frame(true, meet, workspaceOrigin);

// Runs a launched app whose first window already shows the Meet page, with the hand-over to the
// browser replaced by a list of addresses.
class WindowCallsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Launching comes first because it makes the window that first() takes from the app's
        // list.
        app.applicationDidFinishLaunching();
        show(first(), meet);
        // Stands in for the system's browser: each address handed over lands in handedOver, and
        // true reports it as opened.
        first().setDefaultHandler([this](const Url& address) {
            handedOver.push_back(address.text());
            return true;
        });
    }

    PelmirWindow& first() { return *app.windows().at(0); }
    static FakeWebView& web(PelmirWindow& window) { return static_cast<FakeWebView&>(window.web()); }
    // Finds the fake behind a window by comparing addresses, not by index, so it works just as
    // well for a window opened in the middle of a test.
    FakeWindow& bars(PelmirWindow& window)
    {
        for (auto& made : platform.windows) {
            if (made == &window.window())
                return *made;
        }
        throw std::logic_error("not a window of the fakes");
    }

    // The window commits a page at the address.
    static void show(PelmirWindow& window, const char* address)
    {
        // The address is set before the commit is reported, since the window looks at its web
        // view's current address when it judges the page.
        web(window).currentURL = Url::parse(address);
        window.didCommitNavigation(window.web());
    }

    ScopedDataHome dataHome;
    FakeApplication platform;
    // Takes the platform by reference, so it is declared after it and destroyed before it; the
    // same order keeps the temporary data home in place for as long as the app lives.
    PelmirApp app {platform};
    std::vector<std::string> handedOver;
};

// An offer needs a main frame on a trusted origin and an address that matches the page shown. The
// fragment does not count, so #lobby reported against #room still offers, while Meet reported
// against Chat does not.
TEST_F(WindowCallsTest, OnlyTheTrustedMainFrameOfThePageShownOffersIt)
{
    struct Row {
        const char* label;
        const char* shown; // the window's page
        FrameInfo reported;
        bool offers;
    };
    const Row rows[] = {
        {"the workspace page", meet, meetPage, true},
        {"the workspace page, at another fragment of itself", "https://workspace.pelmir.test/Meet#room",
            frame(true, "https://workspace.pelmir.test/Meet#lobby", workspaceOrigin), true},
        {"a link host's page", "https://www.pelmir.test/Meet", frame(true, "https://www.pelmir.test/Meet", {"https", "www.pelmir.test", 0}), true},
        {"a frame of the workspace's own origin", meet, frame(false, meet, workspaceOrigin), false},
        {"another site's frame", meet, frame(false, "https://other.pelmir.test/call", {"https", "other.pelmir.test", 0}), false},
        {"a provider's page the window shows", "https://idp.pelmir.test/authorize",
            frame(true, "https://idp.pelmir.test/authorize", {"https", "idp.pelmir.test", 0}), false},
        {"the workspace host on another port", "https://workspace.pelmir.test:8443/Meet",
            frame(true, "https://workspace.pelmir.test:8443/Meet", {"https", "workspace.pelmir.test", 8443}), false},
        {"a page the window has left", "https://workspace.pelmir.test/Chat", meetPage, false},
        {"a report that names no page", meet, FrameInfo {true, std::nullopt, workspaceOrigin}, false},
        {"an opaque origin", meet, frame(true, meet, {}), false},
        {"the sign-in host's page", "https://login.pelmir.test/Meet",
            frame(true, "https://login.pelmir.test/Meet", {"https", "login.pelmir.test", 0}), false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh commit for each row takes down the bar of the row before and lets the page be
        // offered again, so barShown speaks for this row alone.
        show(first(), row.shown);
        // The bars recorded so far stay in the list from row to row, hence the check on growth:
        // one more for an offering row, none for the others.
        auto before = bars(first()).bars.size();
        first().pageReachedForMissingCalls(first().web(), row.reported);
        EXPECT_EQ(bars(first()).bars.size(), before + (row.offers ? 1 : 0));
        EXPECT_EQ(bars(first()).barShown, row.offers);
    }
    // Showing the bar hands nothing over; that takes a press of its button.
    EXPECT_TRUE(handedOver.empty());
}

// One commit allows one offer, however many reports follow, and the button reads the address when
// it is pressed, not when the bar was shown.
TEST_F(WindowCallsTest, ThePageIsOfferedOnceAndTheButtonHandsOverTheWindowsOwnAddress)
{
    auto& window = bars(first());
    first().pageReachedForMissingCalls(first().web(), meetPage);
    ASSERT_EQ(window.bars.size(), 1u);
    EXPECT_EQ(window.bars[0].message, "Calls need a newer web engine. Open this page in your browser?");
    EXPECT_EQ(window.bars[0].button, "Open in Browser");
    first().pageReachedForMissingCalls(first().web(), meetPage);
    EXPECT_EQ(window.bars.size(), 1u) << "a second reach of the same page";

    // The page moved on within itself (its own history entry): what is handed over is where it is now.
    web(first()).currentURL = Url::parse("https://workspace.pelmir.test/Meet?room=42");
    window.pressBarButton();
    EXPECT_EQ(handedOver, std::vector<std::string> {"https://workspace.pelmir.test/Meet?room=42"});
    // The report names the address now shown, so it would match; what holds it back is that this
    // page has had its offer, even after the button was used.
    first().pageReachedForMissingCalls(first().web(), frame(true, "https://workspace.pelmir.test/Meet?room=42", workspaceOrigin));
    EXPECT_EQ(window.bars.size(), 1u) << "the page was offered already";

    // A page the window commits next (a reload too) may be offered again; the bar goes with its page.
    show(first(), meet);
    // The address is the same as at the start, yet the new commit makes it a new page: the count
    // goes from 1 to 2.
    first().pageReachedForMissingCalls(first().web(), meetPage);
    EXPECT_EQ(window.bars.size(), 2u);
    EXPECT_TRUE(window.barShown);
    show(first(), "https://workspace.pelmir.test/Chat");
    EXPECT_FALSE(window.barShown);
}

TEST_F(WindowCallsTest, AButtonPressedAfterThePageLeftTheWorkspaceHandsOverNothing)
{
    auto& window = bars(first());
    first().pageReachedForMissingCalls(first().web(), meetPage);
    // Makes sure that there is a button to press, so the empty list at the end is due to the
    // address and not to a bar that never came.
    ASSERT_TRUE(window.barPressed);
    // The window's page changed under the bar without a commit reaching the window (a load under way whose address
    // the engine already shows): nothing but a workspace page is handed over.
    web(first()).currentURL = Url::parse("https://outside.example/call");
    window.pressBarButton();
    EXPECT_TRUE(handedOver.empty());
}

// The page and the report are the ones that do offer in the first window. The difference is who
// opened this window: a subframe, which leaves it without trusted lineage.
TEST_F(WindowCallsTest, AWindowAFrameOpenedIsNeverOffered)
{
    NavigationAction action;
    action.request = Url::parse("about:blank");
    action.sourceFrame = frame(false, "https://www.pelmir.test/embed", {"https", "www.pelmir.test", 0});
    action.userGesture = true;
    // createWebView returns the new web view, and the app maps that back to the window holding it.
    auto* borrowed = app.window(first().createWebView(first().web(), {}, action));
    ASSERT_TRUE(borrowed);
    ASSERT_FALSE(borrowed->hasTrustedLineage());
    show(*borrowed, meet);
    borrowed->pageReachedForMissingCalls(borrowed->web(), meetPage);
    EXPECT_TRUE(bars(*borrowed).bars.empty());
}

} // namespace
