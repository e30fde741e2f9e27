// The navigation policy of the workspace window against the platform fakes: what each navigation action,
// response and new-window request becomes, and what reaches the desktop.

#include "fakes/FakePlatform.h"
#include "main/PelmirWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

Url url(const std::string& text)
{
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Url {});
}

FrameInfo frame(bool main, const char* address, SecurityOrigin origin)
{
    return FrameInfo {main, address ? std::optional<Url>(url(address)) : std::nullopt, std::move(origin)};
}

const SecurityOrigin workspaceOrigin {"https", "workspace.pelmir.test", 0};
const SecurityOrigin otherOrigin {"https", "other.pelmir.test", 0};
const SecurityOrigin providerOrigin {"https", "idp.pelmir.test", 0};

const FrameInfo workspaceMain = frame(true, "https://workspace.pelmir.test/Inbox", workspaceOrigin);
const FrameInfo workspaceSub = frame(false, "https://workspace.pelmir.test/fixtures/frame.html", workspaceOrigin);
const FrameInfo workspaceBlankSub = frame(false, "about:blank", workspaceOrigin);
const FrameInfo outsideSub = frame(false, "https://other.pelmir.test/embed", otherOrigin);
// An about:blank frame made by an outside frame: an internal address with an outside origin.
const FrameInfo outsideBlankSub = frame(false, "about:blank", otherOrigin);
const FrameInfo opaqueWorkspaceSub = frame(false, "https://workspace.pelmir.test/sandboxed", {});
const FrameInfo providerMain = frame(true, "https://idp.pelmir.test/authorize", providerOrigin);
const FrameInfo unknown = frame(false, nullptr, {});

const std::string sso = "https://idp.pelmir.test/authorize?response_type=code&client_id=pelmir"
                        "&redirect_uri=https%3A%2F%2Fworkspace.pelmir.test%2Fapi%2Fauth%2Fsso%2Fcallback&state=s1";

enum class Target { Main, Sub, None };

class NavigationPolicyTest : public testing::Test {
protected:
    NavigationPolicyTest()
    {
        window.setDefaultHandler([this](const Url& address) {
            opened.push_back(address.text());
            return true;
        });
    }

    NavigationAction action(const std::optional<std::string>& address, Target target, FrameInfo source,
        NavigationType type = NavigationType::LinkActivated, bool download = false)
    {
        NavigationAction result;
        if (address)
            result.request = url(*address);
        if (target == Target::Main)
            result.targetFrame = workspaceMain;
        else if (target == Target::Sub)
            result.targetFrame = outsideSub;
        result.sourceFrame = std::move(source);
        result.navigationType = type;
        result.shouldPerformDownload = download;
        return result;
    }

    NavigationActionPolicy decide(const NavigationAction& navigation)
    {
        std::optional<NavigationActionPolicy> decided;
        int answers = 0;
        window.decidePolicyForNavigationAction(web(), navigation, Once<NavigationActionPolicy>([&](NavigationActionPolicy policy) {
            decided = policy;
            ++answers;
        }));
        EXPECT_EQ(answers, 1) << "the decision was not answered exactly once, before the call returned";
        return decided.value_or(NavigationActionPolicy::Allow);
    }

    NavigationResponsePolicy decide(const NavigationResponse& response)
    {
        std::optional<NavigationResponsePolicy> decided;
        int answers = 0;
        window.decidePolicyForNavigationResponse(web(), response, Once<NavigationResponsePolicy>([&](NavigationResponsePolicy policy) {
            decided = policy;
            ++answers;
        }));
        EXPECT_EQ(answers, 1) << "the decision was not answered exactly once, before the call returned";
        return decided.value_or(NavigationResponsePolicy::Allow);
    }

    FakeWebView& web() { return *platform.webViews.at(0); }

    // Starts a sign-in, or ends the one under way, through the calls the engine makes; the page stays.
    void setSigningIn(bool signingIn);

    FakeApplication platform;
    PelmirWindow window {platform, {}};
    std::vector<std::string> opened;
};

const char* name(NavigationActionPolicy policy)
{
    switch (policy) {
    case NavigationActionPolicy::Allow: return "allow";
    case NavigationActionPolicy::Download: return "download";
    case NavigationActionPolicy::Cancel: return "cancel";
    }
    return "?";
}

const char* name(NavigationResponsePolicy policy)
{
    switch (policy) {
    case NavigationResponsePolicy::Allow: return "allow";
    case NavigationResponsePolicy::Download: return "download";
    case NavigationResponsePolicy::Cancel: return "cancel";
    }
    return "?";
}

using A = NavigationActionPolicy;
using T = NavigationType;

// Where a sign-in stands before the action: none; started by the workspace page, whose main frame still shows it
// while the provider's load is under way; or the provider's page in the main frame.
enum class S { None, Loading, Shown };

struct ActionCase {
    const char* label;
    std::optional<std::string> address;
    Target target;
    FrameInfo source;
    NavigationType type;
    S signIn;
    NavigationActionPolicy expected;
    std::optional<std::string> opened = std::nullopt; // handed to the desktop
    std::optional<std::string> loaded = std::nullopt; // loaded into the same view
    bool signingInAfter = false;
    bool download = false;
    bool redirect = false;
};

// Brings the window to where a sign-in stands, through the calls the engine makes on the way there.
void startSignIn(PelmirWindow& window, FakeWebView& web, S stage)
{
    if (stage == S::None)
        return;
    NavigationAction start;
    start.request = url(sso);
    start.targetFrame = workspaceMain;
    start.sourceFrame = workspaceMain;
    start.navigationType = NavigationType::LinkActivated;
    window.decidePolicyForNavigationAction(web, start, Once<NavigationActionPolicy>([](NavigationActionPolicy policy) {
        ASSERT_EQ(policy, NavigationActionPolicy::Allow);
    }));
    window.didStartProvisionalNavigation(web);
    if (stage == S::Shown) {
        web.currentURL = url(sso);
        window.didCommitNavigation(web);
    }
    ASSERT_TRUE(window.signingInWithProvider());
}

void NavigationPolicyTest::setSigningIn(bool signingIn)
{
    auto page = web().currentURL;
    // A workspace page that commits ends any sign-in.
    web().currentURL = url("https://workspace.pelmir.test/Inbox");
    window.didCommitNavigation(web());
    ASSERT_FALSE(window.signingInWithProvider());
    if (signingIn)
        startSignIn(window, web(), S::Loading);
    web().currentURL = page;
}

TEST_F(NavigationPolicyTest, ActionRules)
{
    const std::string outside = "https://outside.example/page";
    const ActionCase cases[] = {
        // 1: no address
        {"no address", std::nullopt, Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        // 2: app links, mapped into the same view whoever asks
        {"app link", "pelmir://app/Calendar", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel,
            std::nullopt, "https://workspace.pelmir.test/Calendar"},
        {"app link in capitals", "PELMIR://APP/Calendar?x=1", Target::Main, workspaceMain, T::LinkActivated, S::None,
            A::Cancel, std::nullopt, "https://workspace.pelmir.test/Calendar?x=1"},
        {"app link from a subframe", "pelmir://app/Meet", Target::Sub, outsideSub, T::Other, S::None, A::Cancel,
            std::nullopt, "https://workspace.pelmir.test/Meet"},
        {"app link to an excluded path", "pelmir://app/api/keys", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"app link with another host", "pelmir://other/Chat", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"app link with a port", "pelmir://app:8080/Chat", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"app link with user information", "pelmir://me@app/Chat", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        // 3: a subframe goes anywhere, and nothing reaches the desktop
        {"subframe to outside", outside, Target::Sub, outsideSub, T::LinkActivated, S::None, A::Allow},
        {"subframe to ftp", "ftp://outside.example/file", Target::Sub, workspaceSub, T::Other, S::None, A::Allow},
        {"subframe to a provider with a sign-in query", sso, Target::Sub, workspaceMain, T::LinkActivated, S::None, A::Allow},
        {"unknown frames to outside", outside, Target::Sub, unknown, T::Other, S::None, A::Allow},
        // 4: internal addresses
        {"workspace page", "https://workspace.pelmir.test/Calendar", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Allow},
        {"link host", "https://www.pelmir.test/Inbox", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Allow},
        {"sign-in host", "https://login.pelmir.test/", Target::Main, unknown, T::Other, S::None, A::Allow},
        {"first API host", "https://api.pelmir.test/x", Target::Main, unknown, T::Other, S::None, A::Allow},
        {"second API host", "https://files.pelmir.test/x", Target::Main, unknown, T::Other, S::None, A::Allow},
        {"host and scheme in capitals", "HTTPS://WORKSPACE.PELMIR.TEST/Chat", Target::Main, workspaceMain, T::Other, S::None, A::Allow},
        {"port 443 written out", "https://workspace.pelmir.test:443/Chat", Target::Main, workspaceMain, T::Other, S::None, A::Allow},
        {"about:blank", "about:blank", Target::Main, workspaceMain, T::Other, S::None, A::Allow},
        {"workspace blob", "blob:https://workspace.pelmir.test/5b4a3c1e-0000-4000-8000-000000000001", Target::Main,
            workspaceMain, T::Other, S::None, A::Allow},
        {"internal, unknown frames", "https://workspace.pelmir.test/MyTasks", Target::Sub, unknown, T::Other, S::None, A::Allow},
        {"download asked", "https://workspace.pelmir.test/uploads/a.pdf", Target::Main, workspaceMain, T::LinkActivated,
            S::None, A::Download, std::nullopt, std::nullopt, false, true},
        // not internal: the desktop gets it when a workspace page asks
        {"workspace host on another port", "https://workspace.pelmir.test:8443/Inbox", Target::Main, workspaceMain,
            T::LinkActivated, S::None, A::Cancel, "https://workspace.pelmir.test:8443/Inbox"},
        {"plain http workspace", "http://workspace.pelmir.test/Inbox", Target::Main, workspaceMain, T::LinkActivated,
            S::None, A::Cancel, "http://workspace.pelmir.test/Inbox"},
        {"workspace host with a user", "https://me@workspace.pelmir.test/", Target::Main, workspaceMain,
            T::LinkActivated, S::None, A::Cancel},
        {"about:blank with a fragment", "about:blank#top", Target::Main, workspaceMain, T::Other, S::None, A::Cancel},
        {"blob of another origin", "blob:https://other.pelmir.test/5b4a3c1e-0000-4000-8000-000000000001", Target::Main,
            workspaceMain, T::Other, S::None, A::Cancel},
        {"blob scheme in capitals", "BLOB:https://workspace.pelmir.test/5b4a3c1e-0000-4000-8000-000000000001",
            Target::Main, workspaceMain, T::Other, S::None, A::Cancel},
        // 6 and the desktop: only a workspace page, and a subframe only by a link
        {"main-frame link to outside", outside, Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel, outside},
        {"main-frame script to outside", outside, Target::Main, workspaceMain, T::Other, S::None, A::Cancel, outside},
        {"workspace subframe link to the top", outside, Target::Main, workspaceSub, T::LinkActivated, S::None, A::Cancel, outside},
        {"workspace subframe script to the top", outside, Target::Main, workspaceSub, T::Other, S::None, A::Cancel},
        {"outside subframe link to the top", outside, Target::Main, outsideSub, T::LinkActivated, S::None, A::Cancel},
        {"outside subframe's blank frame", outside, Target::Main, outsideBlankSub, T::LinkActivated, S::None, A::Cancel},
        {"workspace's blank subframe link", outside, Target::Main, workspaceBlankSub, T::LinkActivated, S::None, A::Cancel, outside},
        {"sandboxed workspace frame", outside, Target::Main, opaqueWorkspaceSub, T::LinkActivated, S::None, A::Cancel},
        {"provider page to outside", outside, Target::Main, providerMain, T::LinkActivated, S::None, A::Cancel},
        {"provider page to plain http while signing in", "http://outside.example/", Target::Main, providerMain,
            T::LinkActivated, S::Shown, A::Cancel, std::nullopt, std::nullopt, true},
        {"provider page to mail", "mailto:someone@pelmir.test", Target::Main, providerMain, T::LinkActivated, S::Shown,
            A::Cancel, std::nullopt, std::nullopt, true},
        {"unknown frames to the top", outside, Target::Main, unknown, T::LinkActivated, S::None, A::Cancel},
        {"mailto", "mailto:someone@pelmir.test?subject=Hello", Target::Main, workspaceMain, T::LinkActivated, S::None,
            A::Cancel, "mailto:someone@pelmir.test?subject=Hello"},
        {"tel", "tel:+15550100", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel, "tel:+15550100"},
        {"MAILTO in capitals", "MAILTO:someone@pelmir.test", Target::Main, workspaceMain, T::LinkActivated, S::None,
            A::Cancel, "MAILTO:someone@pelmir.test"},
        {"ftp", "ftp://outside.example/file", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"file", "file:///etc/hostname", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"data", "data:text/html,hello", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"custom scheme", "zoommtg://meet", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"no scheme", "//outside.example/x", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"outside with a user", "https://me:secret@outside.example/", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"outside with an odd port", "https://outside.example:8443/", Target::Main, workspaceMain, T::LinkActivated, S::None,
            A::Cancel, "https://outside.example:8443/"},
        {"http with https's port", "http://outside.example:443/", Target::Main, workspaceMain, T::LinkActivated, S::None,
            A::Cancel, "http://outside.example:443/"},
        {"local server on its own port", "http://localhost:3000/", Target::Main, workspaceMain, T::LinkActivated, S::None,
            A::Cancel, "http://localhost:3000/"},
        {"port zero", "https://outside.example:0/", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"a user before a port", "https://me@outside.example:8443/", Target::Main, workspaceMain, T::LinkActivated,
            S::None, A::Cancel},
        {"a backslash after a port", "https://outside.example:8443/a\\b", Target::Main, workspaceMain, T::LinkActivated,
            S::None, A::Cancel},
        {"odd port of an outside subframe", "https://outside.example:8443/", Target::Main, outsideSub, T::LinkActivated,
            S::None, A::Cancel},
        {"outside with its own port written out", "https://outside.example:443/x", Target::Main, workspaceMain,
            T::LinkActivated, S::None, A::Cancel, "https://outside.example:443/x"},
        {"backslash", "https://outside.example/a\\b", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"encoded backslash", "https://outside.example/a%5Cb", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"mailto with a host", "mailto://outside.example/x", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        {"https without a host", "https:///path", Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel},
        // 5: sign-in through a provider
        {"sign-in starts", sso, Target::Main, workspaceMain, T::LinkActivated, S::None, A::Allow, std::nullopt, std::nullopt, true},
        {"sign-in starts by script", sso, Target::Main, workspaceMain, T::Other, S::None, A::Allow, std::nullopt, std::nullopt, true},
        {"sign-in from the link host", sso, Target::Main, frame(true, "https://www.pelmir.test/", {"https", "www.pelmir.test", 0}),
            T::LinkActivated, S::None, A::Allow, std::nullopt, std::nullopt, true},
        {"token flow", "https://idp.pelmir.test/authorize?response_type=token&redirect_uri="
                       "https%3A%2F%2Fworkspace.pelmir.test%2Fapi%2Fauth%2Fsso%2Fcallback",
            Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel,
            "https://idp.pelmir.test/authorize?response_type=token&redirect_uri="
            "https%3A%2F%2Fworkspace.pelmir.test%2Fapi%2Fauth%2Fsso%2Fcallback"},
        {"code among several response types", "https://idp.pelmir.test/a?response_type=token&response_type=code"
                                              "&redirect_uri=https://workspace.pelmir.test/api/auth/sso/callback",
            Target::Main, workspaceMain, T::LinkActivated, S::None, A::Allow, std::nullopt, std::nullopt, true},
        {"response type without a value", "https://idp.pelmir.test/a?response_type"
                                          "&redirect_uri=https://workspace.pelmir.test/api/auth/sso/callback",
            Target::Main, workspaceMain, T::Other, S::None, A::Cancel,
            "https://idp.pelmir.test/a?response_type&redirect_uri=https://workspace.pelmir.test/api/auth/sso/callback"},
        {"no redirect address", "https://idp.pelmir.test/authorize?response_type=code", Target::Main, workspaceMain,
            T::LinkActivated, S::None, A::Cancel, "https://idp.pelmir.test/authorize?response_type=code"},
        {"redirect address without a value", "https://idp.pelmir.test/a?response_type=code&redirect_uri",
            Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel, "https://idp.pelmir.test/a?response_type=code&redirect_uri"},
        {"empty redirect address", "https://idp.pelmir.test/a?response_type=code&redirect_uri=", Target::Main,
            workspaceMain, T::LinkActivated, S::None, A::Cancel, "https://idp.pelmir.test/a?response_type=code&redirect_uri="},
        {"redirect to outside", "https://idp.pelmir.test/a?response_type=code&redirect_uri="
                                "https%3A%2F%2Foutside.example%2Fapi%2Fauth%2Fsso%2Fcallback",
            Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel,
            "https://idp.pelmir.test/a?response_type=code&redirect_uri=https%3A%2F%2Foutside.example%2Fapi%2Fauth%2Fsso%2Fcallback"},
        {"another callback path", "https://idp.pelmir.test/a?response_type=code&redirect_uri="
                                  "https://workspace.pelmir.test/api/auth/other",
            Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel,
            "https://idp.pelmir.test/a?response_type=code&redirect_uri=https://workspace.pelmir.test/api/auth/other"},
        {"callback on another port", "https://idp.pelmir.test/a?response_type=code&redirect_uri="
                                     "https://workspace.pelmir.test:8443/api/auth/sso/callback",
            Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel,
            "https://idp.pelmir.test/a?response_type=code&redirect_uri=https://workspace.pelmir.test:8443/api/auth/sso/callback"},
        {"the first redirect address counts", "https://idp.pelmir.test/a?response_type=code"
                                              "&redirect_uri=https://outside.example/api/auth/sso/callback"
                                              "&redirect_uri=https://workspace.pelmir.test/api/auth/sso/callback",
            Target::Main, workspaceMain, T::LinkActivated, S::None, A::Cancel,
            "https://idp.pelmir.test/a?response_type=code&redirect_uri=https://outside.example/api/auth/sso/callback"
            "&redirect_uri=https://workspace.pelmir.test/api/auth/sso/callback"},
        {"callback with a query", "https://idp.pelmir.test/a?response_type=code&redirect_uri="
                                  "https%3A%2F%2Fworkspace.pelmir.test%2Fapi%2Fauth%2Fsso%2Fcallback%3Fnext%3D%2FInbox",
            Target::Main, workspaceMain, T::LinkActivated, S::None, A::Allow, std::nullopt, std::nullopt, true},
        {"sign-in from a workspace subframe", sso, Target::Main, workspaceSub, T::Other, S::None, A::Cancel},
        {"sign-in link in a workspace subframe", sso, Target::Main, workspaceSub, T::LinkActivated, S::None, A::Cancel, sso},
        {"sign-in from an outside frame", sso, Target::Main, outsideSub, T::LinkActivated, S::None, A::Cancel},
        {"sign-in from unknown frames", sso, Target::Main, unknown, T::Other, S::None, A::Cancel},
        {"sign-in from a provider page", sso, Target::Main, providerMain, T::LinkActivated, S::None, A::Cancel},
        {"sign-in from an opaque main frame", sso, Target::Main, frame(true, "https://workspace.pelmir.test/x", {}),
            T::LinkActivated, S::None, A::Cancel},
        {"sign-in in a new window", sso, Target::None, workspaceMain, T::LinkActivated, S::None, A::Cancel, sso},
        {"provider pages while signing in", "https://idp.pelmir.test/authorize-step2", Target::Main, providerMain,
            T::LinkActivated, S::Shown, A::Allow, std::nullopt, std::nullopt, true},
        {"provider page to another host while signing in", "https://mfa.outside.example/check", Target::Main,
            providerMain, T::Other, S::Shown, A::Allow, std::nullopt, std::nullopt, true},
        {"the sign-in's redirects, whoever started its load", "https://mfa.outside.example/check", Target::Main, unknown,
            T::Other, S::Loading, A::Allow, std::nullopt, std::nullopt, true, false, true},
        {"a sign-in starts with a redirect of the workspace page's load", sso, Target::Main, workspaceMain, T::Other,
            S::None, A::Allow, std::nullopt, std::nullopt, true, false, true},
        {"a redirect with no sign-in under way", "https://mfa.outside.example/check", Target::Main, unknown, T::Other,
            S::None, A::Cancel, std::nullopt, std::nullopt, false, false, true},
        // nothing else rides on a sign-in: not the page that started it, a subframe, or frames nobody could name
        {"unknown frames while the provider's page shows", "https://outside.example/mfa", Target::Main, unknown,
            T::Other, S::Shown, A::Cancel, std::nullopt, std::nullopt, true},
        {"unknown frames while the provider loads", "https://outside.example/mfa", Target::Main, unknown, T::Other,
            S::Loading, A::Cancel, std::nullopt, std::nullopt, true},
        {"the workspace page's outside link while the provider loads", outside, Target::Main, workspaceMain,
            T::LinkActivated, S::Loading, A::Cancel, outside, std::nullopt, true},
        {"the workspace page's script to a provider page while the provider loads", "https://idp.pelmir.test/other",
            Target::Main, workspaceMain, T::Other, S::Loading, A::Cancel, "https://idp.pelmir.test/other", std::nullopt, true},
        {"an outside frame's top link while the provider loads", outside, Target::Main, outsideSub, T::LinkActivated,
            S::Loading, A::Cancel, std::nullopt, std::nullopt, true},
        {"a workspace frame's top link while the provider loads", outside, Target::Main, workspaceSub, T::LinkActivated,
            S::Loading, A::Cancel, outside, std::nullopt, true},
        {"an outside frame's top link on the provider's page", outside, Target::Main, outsideSub, T::LinkActivated,
            S::Shown, A::Cancel, std::nullopt, std::nullopt, true},
        {"a workspace page's load ends the sign-in", "https://workspace.pelmir.test/Inbox", Target::Main, workspaceMain,
            T::LinkActivated, S::Loading, A::Allow},
        {"so does the provider page's move to the workspace", "https://workspace.pelmir.test/Inbox", Target::Main,
            unknown, T::Other, S::Shown, A::Allow},
        {"but not the provider's own post to the callback", "https://workspace.pelmir.test/api/auth/sso/callback",
            Target::Main, providerMain, T::FormSubmitted, S::Shown, A::Allow, std::nullopt, std::nullopt, true},
        {"nor a redirect to the callback", "https://workspace.pelmir.test/api/auth/sso/callback", Target::Main, unknown,
            T::Other, S::Loading, A::Allow, std::nullopt, std::nullopt, true, false, true},
        {"nor a subframe's load", "https://workspace.pelmir.test/Inbox", Target::Sub, workspaceSub, T::Other, S::Loading,
            A::Allow, std::nullopt, std::nullopt, true},
        {"the sign-in starts again", sso, Target::Main, workspaceMain, T::LinkActivated, S::Loading, A::Allow,
            std::nullopt, std::nullopt, true},
        {"plain http while signing in", "http://idp.pelmir.test/x", Target::Main, providerMain, T::LinkActivated,
            S::Shown, A::Cancel, std::nullopt, std::nullopt, true},
        {"provider address with a user while signing in", "https://me@idp.pelmir.test/x", Target::Main, providerMain,
            T::LinkActivated, S::Shown, A::Cancel, std::nullopt, std::nullopt, true},
        {"new window while signing in", "https://idp.pelmir.test/popup", Target::None, providerMain, T::LinkActivated,
            S::Shown, A::Cancel, std::nullopt, std::nullopt, true},
        // new windows: internal ones are allowed and the engine asks for a view; others are rule 6
        {"new window to the workspace", "https://workspace.pelmir.test/Inbox", Target::None, workspaceMain,
            T::LinkActivated, S::None, A::Allow},
        {"new window to outside", outside, Target::None, workspaceMain, T::LinkActivated, S::None, A::Cancel, outside},
        {"new window from an outside frame", outside, Target::None, outsideSub, T::LinkActivated, S::None, A::Cancel},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        FakeApplication platform;
        PelmirWindow subject {platform, {}};
        std::vector<std::string> handed;
        subject.setDefaultHandler([&](const Url& address) {
            handed.push_back(address.text());
            return true;
        });
        startSignIn(subject, *platform.webViews[0], row.signIn);
        auto navigation = action(row.address, row.target, row.source, row.type, row.download);
        navigation.isRedirect = row.redirect;
        std::optional<NavigationActionPolicy> decided;
        int answers = 0;
        subject.decidePolicyForNavigationAction(*platform.webViews[0], navigation,
            Once<NavigationActionPolicy>([&](NavigationActionPolicy policy) {
                decided = policy;
                ++answers;
            }));
        ASSERT_EQ(answers, 1);
        EXPECT_STREQ(name(*decided), name(row.expected));
        EXPECT_EQ(handed, row.opened ? std::vector<std::string> {*row.opened} : std::vector<std::string> {});
        auto& loads = platform.webViews[0]->loads;
        if (row.loaded) {
            ASSERT_EQ(loads.size(), 1u);
            EXPECT_EQ(loads[0].url.text(), *row.loaded);
            EXPECT_EQ(loads[0].timeoutSeconds, 60);
        } else {
            EXPECT_TRUE(loads.empty());
        }
        EXPECT_EQ(subject.signingInWithProvider(), row.signingInAfter);
    }
}

TEST_F(NavigationPolicyTest, ASignInKeepsProviderPagesInTheWindowUntilAWorkspacePageCommits)
{
    EXPECT_EQ(decide(action(sso, Target::Main, workspaceMain)), A::Allow);
    EXPECT_TRUE(window.signingInWithProvider());
    window.didStartProvisionalNavigation(web());
    // The provider's redirects, and the pages its own page goes to, stay in the window.
    auto redirect = action("https://idp.pelmir.test/authorize-step2", Target::Main, unknown, T::Other);
    redirect.isRedirect = true;
    EXPECT_EQ(decide(redirect), A::Allow);
    web().currentURL = url("https://idp.pelmir.test/authorize-step2");
    window.didCommitNavigation(web());
    EXPECT_EQ(decide(action("https://mfa.outside.example/check", Target::Main, providerMain, T::Other)), A::Allow);
    window.didStartProvisionalNavigation(web());
    web().currentURL = url("https://mfa.outside.example/check");
    window.didCommitNavigation(web());
    EXPECT_TRUE(window.signingInWithProvider());
    EXPECT_EQ(decide(action("https://workspace.pelmir.test/api/auth/sso/callback?code=c", Target::Main, providerMain)), A::Allow);
    window.didStartProvisionalNavigation(web());
    web().currentURL = url("https://workspace.pelmir.test/api/auth/sso/callback?code=c");
    window.didCommitNavigation(web());
    EXPECT_FALSE(window.signingInWithProvider());
    EXPECT_EQ(decide(action("https://idp.pelmir.test/authorize-step2", Target::Main, workspaceMain)), A::Cancel);
    EXPECT_EQ(opened, std::vector<std::string> {"https://idp.pelmir.test/authorize-step2"});
}

struct SignInEndCase {
    const char* label;
    std::function<void(PelmirWindow&, FakeWebView&)> event;
    bool signingInAfter;
};

// What becomes of a sign-in whose provider never shows a page: it ends with its own load, and only then.
TEST_F(NavigationPolicyTest, ASignInEndsWhenItsLoadFailsOrGivesWay)
{
    auto fail = [](Error error) {
        return [error](PelmirWindow& window, FakeWebView& web) { window.didFailProvisionalNavigation(web, error, url(sso)); };
    };
    auto commit = [](const char* address) {
        return [address](PelmirWindow& window, FakeWebView& web) {
            web.currentURL = url(address);
            window.didCommitNavigation(web);
        };
    };
    const SignInEndCase cases[] = {
        {"the provider cannot be reached", fail({urlLoadingErrorDomain, 39, "Connection refused"}), false},
        {"the provider's answer became a download", fail({"WebKitPolicyError", 102, "Frame load interrupted"}), false},
        {"the load was stopped", fail({urlLoadingErrorDomain, cancelledLoadingCode, "Load request cancelled"}), false},
        {"the engine stopped it", fail({"pelmir-blocked-navigation", 1, "The navigation was not allowed."}), false},
        {"the provider's page commits", commit("https://idp.pelmir.test/authorize"), true},
        {"a workspace page commits", commit("https://workspace.pelmir.test/api/auth/sso/callback"), false},
        {"the page goes back in history", [](PelmirWindow& window, FakeWebView& web) {
             NavigationAction back;
             back.request = url("https://workspace.pelmir.test/Calendar");
             back.targetFrame = workspaceMain;
             back.sourceFrame = workspaceMain;
             back.navigationType = NavigationType::BackForward;
             window.decidePolicyForNavigationAction(web, back, Once<NavigationActionPolicy>([](NavigationActionPolicy) { }));
         }, false},
        {"the app loads a page", [](PelmirWindow& window, FakeWebView& web) {
             NavigationAction load;
             load.request = url("https://workspace.pelmir.test/");
             load.targetFrame = FrameInfo {true, load.request, workspaceOrigin};
             load.sourceFrame = *load.targetFrame;
             window.decidePolicyForNavigationAction(web, load, Once<NavigationActionPolicy>([](NavigationActionPolicy) { }));
         }, false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        FakeApplication platform;
        PelmirWindow subject {platform, {}};
        subject.setDefaultHandler([](const Url&) { return true; });
        startSignIn(subject, *platform.webViews[0], S::Loading);
        row.event(subject, *platform.webViews[0]);
        EXPECT_EQ(subject.signingInWithProvider(), row.signingInAfter);
        // A failure sheet is answered "Cancel".
        for (auto& sheet : platform.windows.at(0)->pendingSheets)
            sheet(AlertResponse {1, {}});
    }
}

// A second click on the sign-in replaces the first load: the engine reports the first one failed after it let
// the second through and before the second starts. That failure is not the new sign-in's.
TEST_F(NavigationPolicyTest, ASignInStartedAgainOutlivesTheLoadItReplaces)
{
    startSignIn(window, web(), S::Loading);
    EXPECT_EQ(decide(action(sso, Target::Main, workspaceMain)), A::Allow);
    window.didFailProvisionalNavigation(web(), {urlLoadingErrorDomain, cancelledLoadingCode, "Load request cancelled"}, url(sso));
    EXPECT_TRUE(window.signingInWithProvider());
    window.didStartProvisionalNavigation(web());
    web().currentURL = url(sso);
    window.didCommitNavigation(web());
    EXPECT_TRUE(window.signingInWithProvider());
    EXPECT_EQ(window.window().title(), "idp.pelmir.test");
    EXPECT_EQ(decide(action("https://idp.pelmir.test/authorize-step2", Target::Main, providerMain)), A::Allow);
}

struct MailCase {
    const char* link;
    const char* handed;
};

// Some mail programs attach the files a mail link names; the page may only write the message.
TEST_F(NavigationPolicyTest, AMailLinkReachesTheMailProgramWithOnlyItsAddressAndMessageFields)
{
    const MailCase cases[] = {
        {"mailto:a@b.c?attach=/home/u/.ssh/id_rsa&subject=x", "mailto:a@b.c?subject=x"},
        {"mailto:a@b.c?subject=Hello%20there&body=Line%0D%0Atwo&cc=c@d.e&bcc=f@g.h&to=i@j.k",
            "mailto:a@b.c?subject=Hello%20there&body=Line%0D%0Atwo&cc=c@d.e&bcc=f@g.h&to=i@j.k"},
        {"mailto:a@b.c,d@e.f", "mailto:a@b.c,d@e.f"},
        {"mailto:a@b.c?attachment=~/.gnupg/secring.gpg", "mailto:a@b.c"},
        {"mailto:a@b.c?ATTACH=/etc/passwd&Subject=Hi", "mailto:a@b.c?Subject=Hi"},
        {"mailto:a@b.c?%61ttach=/etc/passwd&%73ubject=Hi", "mailto:a@b.c?subject=Hi"}, // escaped names count decoded
        {"mailto:a@b.c?subject=a%26attach%3D%2Fetc%2Fpasswd", "mailto:a@b.c?subject=a%26attach%3D%2Fetc%2Fpasswd"},
        {"mailto:a@b.c?&&subject=x&", "mailto:a@b.c?subject=x"},
        {"mailto:a@b.c?subject", "mailto:a@b.c?subject"},
        {"mailto:a@b.c?body=x#attach=/etc/passwd", "mailto:a@b.c?body=x"},
        {"mailto:a@b.c?in-reply-to=%3Cid%3E&x-attach=y&%00subject=z", "mailto:a@b.c"},
        {"mailto:?to=a@b.c&attach=/etc/passwd", "mailto:?to=a@b.c"},
        {"MAILTO:a@b.c?Attach=x&body=y", "MAILTO:a@b.c?body=y"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.link);
        opened.clear();
        EXPECT_EQ(decide(action(row.link, Target::Main, workspaceMain)), A::Cancel);
        EXPECT_EQ(opened, std::vector<std::string> {row.handed});
    }
    // A link handed over whole keeps its fields.
    opened.clear();
    decide(action("https://outside.example/?attach=/etc/passwd", Target::Main, workspaceMain));
    EXPECT_EQ(opened, std::vector<std::string> {"https://outside.example/?attach=/etc/passwd"});
}

struct ResponseCase {
    const char* label;
    bool mainFrame;
    std::optional<std::string> address;
    bool signingIn;
    bool http;
    std::optional<std::string> disposition;
    bool canShow;
    NavigationResponsePolicy expected;
    std::optional<std::string> type = "text/html";
};

TEST_F(NavigationPolicyTest, ResponseRules)
{
    using R = NavigationResponsePolicy;
    const std::string page = "https://workspace.pelmir.test/Inbox";
    const ResponseCase cases[] = {
        {"workspace page", true, page, false, true, std::nullopt, true, R::Allow},
        {"main frame redirected outside", true, "https://outside.example/", false, true, std::nullopt, true, R::Cancel},
        {"outside while signing in", true, "https://outside.example/", true, true, std::nullopt, true, R::Allow},
        {"plain http while signing in", true, "http://idp.pelmir.test/", true, true, std::nullopt, true, R::Cancel},
        {"workspace on another port", true, "https://workspace.pelmir.test:8443/", false, true, std::nullopt, true, R::Cancel},
        {"main frame without an address", true, std::nullopt, false, true, std::nullopt, true, R::Allow},
        {"about:blank nobody sent to the main frame", true, "about:blank", false, false, std::nullopt, true, R::Cancel},
        {"workspace blob nobody sent to the main frame", true,
            "blob:https://workspace.pelmir.test/5b4a3c1e-0000-4000-8000-000000000001", false, false, std::nullopt, true, R::Cancel},
        {"workspace blob in a subframe", false, "blob:https://workspace.pelmir.test/5b4a3c1e-0000-4000-8000-000000000001",
            false, false, std::nullopt, false, R::Download},
        {"subframe from outside", false, "https://outside.example/embed", false, true, std::nullopt, true, R::Allow},
        {"attachment", true, page, false, true, "attachment; filename=\"report.pdf\"", true, R::Download},
        {"Attachment in capitals", true, page, false, true, "ATTACHMENT", true, R::Download},
        {"attachment in a subframe from outside", false, "https://outside.example/f", false, true, "attachment", true, R::Download},
        {"inline goes on to the type", true, page, false, true, "inline; filename=\"notes.txt\"", true, R::Allow},
        {"inline of a type the engine cannot show", true, page, false, true, "inline", false, R::Download},
        {"a type the engine cannot show", true, page, false, true, std::nullopt, false, R::Download},
        {"not HTTP: the header is not read", false, "about:blank", false, false, "attachment", true, R::Allow},
        {"disposition that only contains attachment", true, page, false, true, "inline; attachment", true, R::Allow},
        {"a provider's answer with no type while signing in (an unreachable provider's refusal)", true,
            "https://unreachable.example/authorize", true, true, std::nullopt, false, R::Cancel, std::nullopt},
        {"a provider's attachment with no type while signing in", true, "https://idp.pelmir.test/file", true, true,
            "attachment; filename=\"authorize\"", false, R::Cancel, std::nullopt},
        {"a provider's page with no type the engine can show while signing in", true, "https://idp.pelmir.test/error",
            true, true, "attachment", true, R::Allow, std::nullopt},
        {"a provider's file of a type while signing in", true, "https://idp.pelmir.test/file", true, true, std::nullopt,
            false, R::Download, "application/octet-stream"},
        {"a workspace answer with no type while signing in", true, page, true, true, std::nullopt, false, R::Download,
            std::nullopt},
        {"a provider frame's answer with no type while signing in", false, "https://idp.pelmir.test/f", true, true,
            std::nullopt, false, R::Download, std::nullopt},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        setSigningIn(row.signingIn);
        NavigationResponse response;
        if (row.address)
            response.url = url(*row.address);
        response.isForMainFrame = row.mainFrame;
        response.isHTTP = row.http;
        response.statusCode = row.http ? 200 : 0;
        if (row.disposition)
            response.headers["content-disposition"] = *row.disposition;
        if (row.http && row.type)
            response.headers["content-type"] = *row.type;
        response.canShowMIMEType = row.canShow;
        EXPECT_STREQ(name(decide(response)), name(row.expected));
    }
    EXPECT_TRUE(opened.empty());
}

struct NewWindowCase {
    const char* label;
    std::optional<std::string> address;
    Target target;
    FrameInfo source;
    bool hasCallback;
    bool expectWindow;
    std::optional<std::string> opened = std::nullopt;
    bool gesture = false; // the user's click or key, not script alone
};

TEST_F(NavigationPolicyTest, NewWindowRules)
{
    const NewWindowCase cases[] = {
        {"workspace page", "https://workspace.pelmir.test/Meet", Target::None, workspaceMain, true, true},
        {"about:blank", "about:blank", Target::None, workspaceMain, true, true},
        {"workspace blob", "blob:https://workspace.pelmir.test/5b4a3c1e-0000-4000-8000-000000000001", Target::None,
            workspaceMain, true, true},
        {"from unknown frames to the workspace, by script alone", "https://workspace.pelmir.test/Meet", Target::None,
            unknown, true, false},
        {"from unknown frames to the workspace, on a click", "https://workspace.pelmir.test/Meet", Target::None, unknown,
            true, true, std::nullopt, true},
        {"about:blank from a workspace frame, by script alone", "about:blank", Target::None, workspaceSub, true, false},
        {"about:blank from an outside frame, by script alone", "about:blank", Target::None, outsideSub, true, false},
        {"about:blank from an outside frame, on a click", "about:blank", Target::None, outsideSub, true, true,
            std::nullopt, true},
        {"about:blank from the workspace page, on a click", "about:blank", Target::None, workspaceMain, true, true,
            std::nullopt, true},
        {"outside page", "https://outside.example/opened", Target::None, workspaceMain, true, false,
            "https://outside.example/opened"},
        {"outside page from an outside frame", "https://outside.example/opened", Target::None, outsideSub, true, false},
        {"outside page from unknown frames", "https://outside.example/opened", Target::None, unknown, true, false},
        {"ftp", "ftp://outside.example/", Target::None, workspaceMain, true, false},
        {"with a target frame", "https://workspace.pelmir.test/Meet", Target::Main, workspaceMain, true, false},
        {"without an address", std::nullopt, Target::None, workspaceMain, true, false},
        {"without the callback", "https://workspace.pelmir.test/Meet", Target::None, workspaceMain, false, false},
    };
    FakeWebView popup {WebViewConfiguration {}};
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        opened.clear();
        std::vector<WebViewConfiguration> asked;
        PelmirWindow::WindowOpener openWindow;
        if (row.hasCallback) {
            openWindow = [&](WebViewConfiguration configuration, bool) -> WebView* {
                asked.push_back(std::move(configuration));
                return &popup;
            };
        }
        PelmirWindow opener {platform, {}, std::move(openWindow)};
        opener.setDefaultHandler([this](const Url& address) {
            opened.push_back(address.text());
            return true;
        });
        auto& openerWeb = *platform.webViews.back();
        openerWeb.currentURL = web().currentURL;
        WebViewConfiguration configuration;
        auto relation = std::make_shared<int>(7);
        configuration.engineRelation = relation;
        auto navigation = action(row.address, row.target, row.source);
        navigation.userGesture = row.gesture;
        auto* made = opener.createWebView(openerWeb, std::move(configuration), navigation);
        EXPECT_EQ(made, row.expectWindow ? &popup : nullptr);
        ASSERT_EQ(asked.size(), row.expectWindow ? 1u : 0u);
        if (row.expectWindow) {
            EXPECT_EQ(asked[0].engineRelation, relation) << "the engine's configuration was not handed on";
        }
        EXPECT_EQ(opened, row.opened ? std::vector<std::string> {*row.opened} : std::vector<std::string> {});
    }
}

struct OwnPageCase {
    const char* label;
    Target target;
    FrameInfo source;
    NavigationType type;
    NavigationActionPolicy action;
    NavigationResponsePolicy response; // when the action was allowed
};

// about:blank and blob: pages take the origin of the frame that loads them: only the workspace page itself may put
// one in the main frame, or a subframe could become the main frame of a workspace origin. Where the frames are
// unknown the action goes on and the main frame's response stops it.
TEST_F(NavigationPolicyTest, OnlyTheWorkspacePageItselfPutsAPageOfItsOwnMakingInTheMainFrame)
{
    using R = NavigationResponsePolicy;
    const std::string blob = "blob:https://workspace.pelmir.test/5b4a3c1e-0000-4000-8000-000000000001";
    const OwnPageCase cases[] = {
        {"the workspace page", Target::Main, workspaceMain, T::Other, A::Allow, R::Allow},
        {"a frame of the workspace's origin", Target::Main, workspaceSub, T::LinkActivated, A::Cancel, R::Allow},
        {"an outside frame's about:blank", Target::Main, outsideBlankSub, T::Other, A::Cancel, R::Allow},
        {"frames nobody could name", Target::Sub, unknown, T::Other, A::Allow, R::Cancel},
        {"back to a page that was let in", Target::Sub, unknown, T::BackForward, A::Allow, R::Allow},
    };
    web().currentURL = url("https://workspace.pelmir.test/Inbox");
    for (auto address : {blob, blob + "#page=2", std::string("about:blank")}) {
        for (auto& row : cases) {
            SCOPED_TRACE(std::string(row.label) + " to " + address);
            auto policy = decide(action(address, row.target, row.source, row.type));
            EXPECT_STREQ(name(policy), name(row.action));
            if (policy != A::Allow)
                continue;
            NavigationResponse response;
            response.url = url(address.substr(0, address.find('#')));
            response.isForMainFrame = true;
            response.canShowMIMEType = true;
            EXPECT_STREQ(name(decide(response)), name(row.response));
            // Each sending lets one response through.
            EXPECT_STREQ(name(decide(response)), "cancel");
        }
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(NavigationPolicyTest, WhatAnUnknownFrameMayLoadAtTheTopMatchesTheActionRules)
{
    // The engine asks this for navigations whose frames it could not tell: it must agree with what the action
    // rules give a main-frame navigation from an untrusted frame, with and without a sign-in under way.
    web().currentURL = url("https://workspace.pelmir.test/Inbox");
    const char* addresses[] = {"https://workspace.pelmir.test/Inbox", "https://www.pelmir.test/", "about:blank",
        "blob:https://workspace.pelmir.test/5b4a3c1e-0000-4000-8000-000000000001", "https://idp.pelmir.test/authorize",
        sso.c_str(), "https://outside.example/", "http://workspace.pelmir.test/", "https://workspace.pelmir.test:8443/",
        "https://me@idp.pelmir.test/", "mailto:someone@pelmir.test"};
    for (bool signingIn : {false, true}) {
        for (auto* address : addresses) {
            SCOPED_TRACE(std::string(address) + (signingIn ? " while signing in" : ""));
            setSigningIn(signingIn);
            bool mayLoad = window.mainFrameMayLoad(url(address));
            auto policy = decide(action(address, Target::Main, unknown, T::Other));
            EXPECT_EQ(mayLoad, policy == A::Allow);
            // It may end a sign-in by loading a workspace page in its place, never start one or keep one going.
            EXPECT_TRUE(!window.signingInWithProvider() || signingIn) << "an unknown frame started a sign-in";
        }
    }
    EXPECT_TRUE(opened.empty()) << "an unknown frame reached the desktop";
}

} // namespace
