// The list of main-frame loads the app allowed, which the web processes check every top-level request a page
// starts against: each window's own, and nothing let through when the list cannot be read safely.

#include "NavigationHarness.h"

#include "platform/gtk/engine/GtkNavigationClearances.h"
#include "platform/gtk/engine/ScriptChannelHost.h"
#include "platform/gtk/protocol/NavigationProtocol.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A sign-in start on a provider of another site, as the workspace page sends the window there. Its state is its
// own, as a real sign-in's is: an address another window's frame tried stays contested for a while.
std::string otherSiteStart(const std::string& state)
{
    return "https://login.idp-example.test/authorize?response_type=code&client_id=pelmir"
           "&redirect_uri=https%3A%2F%2Fworkspace.pelmir.test%2Fapi%2Fauth%2Fsso%2Fcallback&state="
        + state + "-" + std::to_string(g_get_monotonic_time());
}

std::size_t requestsFor(const SiteLog& requests, const std::string& address)
{
    auto url = Url::parse(address);
    auto path = address.substr(address.find('/', std::string_view("https://").size()));
    return std::ranges::count_if(requests.entries(), [&](const json& entry) {
        return entry.value("host", "") == url->host.value_or("") && entry.value("path", "") == path;
    });
}

// Another window's page that tries to load what one window was allowed: a frame of it, clicked, sends its top
// page there by script, a navigation whose frames nobody can name and which its window lets go as a subframe's.
// To another site the engine carries it on in a page it makes in another web process.
class AnotherWindowTest : public NavigationTest {
protected:
    PelmirWindow& openWithFrameSendingTopTo(const std::string& address)
    {
        SiteLog reports("reports.log");
        auto& window = open("https://workspace.pelmir.test/fixtures/nav-sso-sites.html?frameTop="
            + std::string(GText(g_uri_escape_string(address.c_str(), nullptr, FALSE)).get()));
        EXPECT_TRUE(runUntil([&] {
            return std::ranges::any_of(reports.entries(), [](const json& entry) {
                return entry["body"].is_object() && entry["body"].value("event", "") == "frame-ready";
            });
        })) << "the frame did not load";
        return window;
    }

    // The frame's top navigation, after a real click on it: whether the window's load of it ended.
    static bool frameSendsTop(PelmirWindow& window, LoadWatch& loads)
    {
        auto box = run(window, "boxOf('frame')");
        if (!box.is_object() || clickInPage(window, box["x"].get<double>() + 20, box["y"].get<double>() + 20) != 0)
            return false;
        return runUntil([&] { return loads.finished > 0; });
    }
};

TEST_F(AnotherWindowTest, ALoadAllowedForOneWindowIsNotOpenToAnotherWindowsMainFrame)
{
    struct Case {
        const char* label;
        std::string start;
        // Clicked, the frame moves the top page by script; else at once, which the engine lets a frame do only to
        // the top page's own site.
        bool frameClicked;
    };
    const Case cases[] = {
        {"a provider of the workspace's site", ssoStart, false},
        {"a provider of another site", otherSiteStart("another-window"), true},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        auto& first = open(policyPage);
        auto& second = row.frameClicked ? openWithFrameSendingTopTo(row.start) : open(policyPage);
        SiteLog reports("reports.log");
        SiteLog requests("requests.log");
        // The first window's sign-in lets the provider's page into its own main frame.
        run(first, "to(" + json(row.start).dump() + ")");
        ASSERT_TRUE(runUntil([&] { return loaded(reports, row.start); })) << "the provider's page did not load in the first window";
        // The second window's cross-origin frame sends its top page to the same address at once.
        LoadWatch loads(second);
        if (row.frameClicked) {
            ASSERT_TRUE(frameSendsTop(second, loads)) << "the frame's navigation of the top page never ended";
        } else {
            run(second, "tellFrame({top: " + json(row.start).dump() + "})");
            ASSERT_TRUE(runUntil([&] { return loads.finished > 0; })) << "the frame's navigation of the top page never ended";
        }
        EXPECT_TRUE(loads.committed.empty()) << "the second window loaded what the first was allowed";
        EXPECT_EQ(requestsFor(requests, row.start), 1u) << "the provider was asked from the second window";
        EXPECT_NE(shown(second), row.start);
        EXPECT_FALSE(second.signingInWithProvider());
        EXPECT_TRUE(handedOver.empty());
        closeAll();
    }
}

// A new window's first load is listed for a page the engine may make for it in another web process: another
// window's page, moved to such a page of its own, does not find it.
TEST_F(AnotherWindowTest, ANewWindowsFirstLoadIsNotOpenToAnotherWindowsPage)
{
    const auto address = otherSiteStart("first-load");
    auto& other = openWithFrameSendingTopTo(address);
    auto* web = Session::app->makeWindow({});
    auto& fresh = *Session::app->windows().back();
    // The new window's first page is the provider's, as if its policy allowed it.
    DecisionLog decisions(fresh);
    decisions.allow(address);
    SiteLog requests("requests.log");
    web->load({*Url::parse(address)});
    ASSERT_TRUE(runUntil([&] { return requestsFor(requests, address) == 1; })) << "the new window's load did not leave";
    LoadWatch loads(other);
    ASSERT_TRUE(frameSendsTop(other, loads)) << "the frame's navigation of the top page never ended";
    EXPECT_EQ(requestsFor(requests, address), 1u) << "the other window's page loaded the new window's first page";
    EXPECT_TRUE(loads.committed.empty());
    EXPECT_NE(shown(other), address);
    EXPECT_TRUE(handedOver.empty());
}

// The folder the app keeps its list in: refused, and no list written, unless it is the user's own and open to
// nobody else.
TEST(NavigationClearancesTest, OnlyAFolderOfTheUsersOwnHoldsTheList)
{
    auto base = Session::folder / "runtime-folders";
    struct Case {
        const char* label;
        std::function<bool(const fs::path& runtime)> prepare; // false: cannot be set up here
        bool usable;
    };
    // Each row gets a fresh runtime folder and puts one state of the list's folder into it. A row
    // whose preparation returns false is skipped, not failed.
    const Case cases[] = {
        {"made where missing", [](const fs::path&) { return true; }, true},
        {"the user's own, 0700", [](const fs::path& runtime) { return mkdir((runtime / "pelmir-navigation").c_str(), 0700) == 0; }, true},
        {"a file where the folder should be", [](const fs::path& runtime) {
             std::ofstream(runtime / "pelmir-navigation") << "";
             return true;
         }, false},
        {"open to others", [](const fs::path& runtime) {
             // The umask can take bits away from the mode given to mkdir, so chmod sets 0755
             // outright.
             return mkdir((runtime / "pelmir-navigation").c_str(), 0700) == 0 && chmod((runtime / "pelmir-navigation").c_str(), 0755) == 0;
         }, false},
        {"a link to a folder of the user's", [](const fs::path& runtime) {
             // The link's target is the user's own and 0700, so a check that follows links would
             // accept it; only a look at the link itself can tell the difference.
             mkdir((runtime / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(runtime / "elsewhere", runtime / "pelmir-navigation");
             return true;
         }, false},
        // Only root can give a folder away.
        {"another user's", [](const fs::path& runtime) {
             return mkdir((runtime / "pelmir-navigation").c_str(), 0700) == 0
                 && lchown((runtime / "pelmir-navigation").c_str(), 65534, 65534) == 0;
         }, false},
        {"no runtime folder", [](const fs::path& runtime) { return fs::remove_all(runtime) > 0; }, false},
    };
    int index = 0;
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        auto runtime = base / std::to_string(index++);
        fs::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        if (!row.prepare(runtime))
            continue;
        {
            // The block ends this object's life before the emptiness check below it. Rows that are
            // refused leave through the continue and never reach that check.
            NavigationClearances clearances(runtime);
            // An empty file name is how a refusal shows: usable rows must have a name, the others
            // must not.
            EXPECT_EQ(clearances.file().empty(), !row.usable);
            if (!row.usable)
                continue;
            EXPECT_EQ(fs::path(clearances.file()).parent_path(), runtime / NavigationProtocol::clearanceFolder);
            clearances.grant(7, "https://idp.pelmir.test/authorize");
            struct stat status {};
            // lstat does not follow links, so a link in place of the list would fail the
            // regular-file check even if it pointed at a good file.
            ASSERT_EQ(lstat(clearances.file().c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_mode & 0777, 0600u);
            std::ifstream file(clearances.file());
            long long expiry = 0;
            std::string page, address;
            // An entry is three fields parted by white space: expiry, page and address. The expiry
            // is compared with the monotonic clock, in microseconds; a field that cannot be parsed
            // leaves it at 0, which fails the comparison.
            file >> expiry >> page >> address;
            EXPECT_GT(expiry, g_get_monotonic_time());
            EXPECT_EQ(page, "7");
            EXPECT_EQ(address, "https://idp.pelmir.test/authorize");
        }
        EXPECT_TRUE(fs::is_empty(runtime / NavigationProtocol::clearanceFolder)) << "the list outlived its process";
    }
    fs::remove_all(base);
}

// Every clearance is also listed for a fresh page (page id 0) until an address is contested; a frame that contests
// past the bound leaves no fresh entry at all for a while.
TEST(NavigationClearancesTest, AContestedAddressIsListedForNoFreshPage)
{
    auto runtime = Session::folder / "contests";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    {
        NavigationClearances clearances(runtime);
        ASSERT_FALSE(clearances.file().empty());
        auto listed = [&] {
            std::set<std::string> entries;
            std::ifstream file(clearances.file());
            long long expiry = 0;
            for (std::string page, address; file >> expiry >> page >> address;)
                entries.insert(page + " " + address);
            return entries;
        };
        const std::string a = "https://login.idp-example.test/a", b = "https://login.idp-example.test/b";
        clearances.grant(7, a);
        EXPECT_EQ(listed(), (std::set<std::string> {"7 " + a, "0 " + a}));
        clearances.contest(a);
        EXPECT_EQ(listed(), (std::set<std::string> {"7 " + a}));
        clearances.grant(8, a);
        EXPECT_EQ(listed(), (std::set<std::string> {"7 " + a, "8 " + a})) << "a contested address was listed for a fresh page";
        clearances.grant(7, b);
        EXPECT_EQ(listed(), (std::set<std::string> {"7 " + a, "8 " + a, "7 " + b, "0 " + b}));
        for (int index = 0; index < 1100; ++index)
            clearances.contest("https://other.pelmir.test/flood?" + std::to_string(index));
        EXPECT_EQ(listed(), (std::set<std::string> {"7 " + a, "8 " + a, "7 " + b})) << "a flood of contests left fresh entries";
        clearances.grant(9, "https://login.idp-example.test/c");
        EXPECT_EQ(listed().count("0 https://login.idp-example.test/c"), 0u);
    }
    fs::remove_all(runtime);
}

// A web view of a context of its own, whose web processes are told to check the list at `list`.
class CheckedView {
public:
    explicit CheckedView(const std::string& list)
        : m_context(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new()))
    {
        ScriptChannels::configureContext(m_context.get(), GtkEngine::channels(), {{NavigationProtocol::clearanceKey, list}});
        // Sandboxed web processes see only the paths given to them, and these must be added before
        // the processes start. The whole session folder is added, read-only, because the tests
        // delete and remake the list's own folder while the view lives.
        webkit_web_context_add_path_to_sandbox(m_context.get(), Session::folder.c_str(), TRUE);
        webkit_web_context_register_uri_scheme(m_context.get(), NavigationProtocol::blockedScheme,
            [](WebKitURISchemeRequest* request, gpointer) {
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "blocked");
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
            }, nullptr, nullptr);
        // The context and the network session can be set only at construction, hence g_object_new.
        // The context is this object's own, while the session is the one the engine uses.
        auto* widget = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "network-session",
            GtkEngine::networkSession(), nullptr);
        // A new widget's reference is floating; sinking it gives this object its own hold, so the
        // view outlasts the window's destruction.
        m_view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(widget));
        m_window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_child(m_window, GTK_WIDGET(m_view.get()));
        gtk_window_present(m_window);
        // The handler gets the bare address of this object, so the object must stay where it is
        // and the connection must end before it does.
        m_loads = SignalConnection(m_view.get(), g_signal_connect(m_view.get(), "load-changed",
            G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                auto* checked = static_cast<CheckedView*>(self);
                if (event == WEBKIT_LOAD_COMMITTED)
                    checked->committed.push_back(webkit_web_view_get_uri(view));
                else if (event == WEBKIT_LOAD_FINISHED)
                    ++checked->finished;
            }), this));
    }
    ~CheckedView()
    {
        // Disconnected first, so that nothing the window's destruction sets off can call back into
        // an object being torn down.
        m_loads = SignalConnection();
        gtk_window_destroy(m_window);
    }

    WebKitWebView* view() const { return m_view.get(); }

    // The page itself goes to the address (a top-level load the page starts); whether it got there.
    bool pageGoesTo(const std::string& address)
    {
        // The count is taken before the script runs, so the end of an earlier load cannot be
        // mistaken for this one's. With 3 loads finished before, the wait ends at 4.
        auto before = finished;
        committed.clear();
        auto script = "location.href = " + json(address).dump();
        webkit_web_view_evaluate_javascript(view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(runUntil([&] { return finished > before; })) << "the page's load never ended";
        // Exactly one commit, to this very address, counts as arrival. A refused load leaves the
        // list empty, and a load that ends up elsewhere leaves another address in it.
        return committed == std::vector<std::string> {address};
    }

    std::vector<std::string> committed;
    // Goes up for failed loads too, since WebKit reports the finish after a failure as well; it is
    // never reset.
    int finished = 0;

private:
    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitWebView> m_view;
    GtkWindow* m_window;
    SignalConnection m_loads;
};

TEST_F(NavigationTest, AListThatCannotBeReadSafelyLetsNoTopLevelLoadThrough)
{
    auto folder = Session::folder / "clearances";
    auto list = folder / "list.cleared";
    const std::string start = std::string(workspace) + "/fixtures/nav-target.html?via=checked-start";
    CheckedView checked(list.string());
    webkit_web_view_load_uri(checked.view(), start.c_str());
    // The app's own load must succeed although this test has written no list yet: only loads the
    // page starts are put to the test below.
    ASSERT_TRUE(runUntil([&] { return checked.committed == std::vector<std::string> {start} && checked.finished > 0; }))
        << "the view's own load did not go through";
    auto page = std::to_string(webkit_web_view_get_page_id(checked.view()));
    auto writeList = [&](const fs::path& path, const std::string& address, mode_t mode) {
        // The entry is good for 60 seconds from now. The stream is a temporary, so the line is
        // written out and the file closed before chmod sets the exact mode, whatever the umask.
        std::ofstream(path, std::ios::trunc) << (g_get_monotonic_time() + 60 * G_USEC_PER_SEC) << " " << page << " " << address << "\n";
        chmod(path.c_str(), mode);
    };
    struct Case {
        const char* label;
        std::function<void(const std::string& address)> prepare;
        bool loads;
    };
    // The first row is the control: its list is good in every respect and must let the load
    // through. Most of the other rows spoil one thing about it, so a refusal can be put down to
    // that one thing.
    const Case cases[] = {
        {"a list that names the page's address", [&](const std::string& address) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0700);
             writeList(list, address, 0600);
         }, true},
        {"no list", [&](const std::string&) { fs::create_directories(folder); }, false},
        {"a file where the folder should be", [&](const std::string&) { std::ofstream(folder) << "x"; }, false},
        {"a folder open to others", [&](const std::string& address) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0755);
             writeList(list, address, 0600);
         }, false},
        {"a list others may write", [&](const std::string& address) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0700);
             writeList(list, address, 0666);
         }, false},
        {"a list that is a link", [&](const std::string& address) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0700);
             writeList(folder / "real", address, 0600);
             fs::create_symlink(folder / "real", list);
         }, false},
        {"a folder that is a link", [&](const std::string& address) {
             auto real = Session::folder / "real-clearances";
             fs::create_directories(real);
             chmod(real.c_str(), 0700);
             writeList(real / "list.cleared", address, 0600);
             fs::create_directory_symlink(real, folder);
         }, false},
        {"a FIFO as the list", [&](const std::string&) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0700);
             // A plain open for reading waits on a FIFO until someone writes, and nobody does
             // here. A reader that blocked would show as a load that never ends.
             mkfifo(list.c_str(), 0600);
         }, false},
        {"a list for another page", [&](const std::string& address) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0700);
             // A 1 is put before the page's number, so page 7 becomes 17. A comparison that looked
             // only at the last digits would wrongly match.
             std::ofstream(list, std::ios::trunc) << (g_get_monotonic_time() + 60 * G_USEC_PER_SEC) << " 1" << page << " " << address << "\n";
             chmod(list.c_str(), 0600);
         }, false},
        {"an expired entry", [&](const std::string& address) {
             fs::create_directories(folder);
             chmod(folder.c_str(), 0700);
             // One microsecond in the past, so the entry has run out before anyone can read it.
             std::ofstream(list, std::ios::trunc) << (g_get_monotonic_time() - 1) << " " << page << " " << address << "\n";
             chmod(list.c_str(), 0600);
         }, false},
    };
    int index = 0;
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        fs::remove_all(folder);
        // Removed by name as well: where the folder is a link, remove_all takes away the link and
        // leaves its target.
        fs::remove_all(Session::folder / "real-clearances");
        // Each row has an address of its own, ending in checked-0, checked-1 and so on, so no
        // earlier row's request or commit can pass for this one's.
        auto address = std::string(workspace) + "/fixtures/nav-target.html?via=checked-" + std::to_string(index++);
        row.prepare(address);
        SiteLog requests("requests.log");
        EXPECT_EQ(checked.pageGoesTo(address), row.loads);
        if (!row.loads) {
            // The log is searched for path and query, without the origin. Not committing is not
            // enough: a refused address must not have been asked for at all.
            EXPECT_FALSE(contains(requested(requests, "workspace.pelmir.test"), address.substr(std::string(workspace).size())))
                << "the request left";
        }
    }
    fs::remove_all(folder);
    fs::remove_all(Session::folder / "real-clearances");
}

// The app's runtime folder holds a file where the list's folder should be: the app cannot set its list up, and
// its web processes, which see the same folder, refuse rather than check nothing.
TEST_F(NavigationTest, AnAppThatCouldNotSetUpItsListLetsNoTopLevelLoadThrough)
{
    auto runtime = Session::folder / "broken-runtime";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    std::ofstream(runtime / NavigationProtocol::clearanceFolder) << "not a folder";
    NavigationClearances broken(runtime);
    ASSERT_TRUE(broken.file().empty());

    const std::string start = std::string(workspace) + "/fixtures/nav-target.html?via=unlisted-start";
    const std::string next = std::string(workspace) + "/fixtures/nav-target.html?via=unlisted-next";
    std::string runtimeBefore = g_getenv("XDG_RUNTIME_DIR");
    // Child processes inherit the environment as they start, so the variable has to point at the
    // broken folder before the view is made and until its first load is over.
    g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    CheckedView checked(broken.file());
    webkit_web_view_load_uri(checked.view(), start.c_str());
    bool started = runUntil([&] { return checked.committed == std::vector<std::string> {start} && checked.finished > 0; });
    // Put back before the assertion, which returns from the test on failure and would leave later
    // tests with the broken folder.
    g_setenv("XDG_RUNTIME_DIR", runtimeBefore.c_str(), TRUE);
    ASSERT_TRUE(started) << "the view's own load did not go through";
    SiteLog requests("requests.log");
    EXPECT_FALSE(checked.pageGoesTo(next)) << "the page's own navigation went through unchecked";
    EXPECT_FALSE(contains(requested(requests, "workspace.pelmir.test"), "/fixtures/nav-target.html?via=unlisted-next"));
    fs::remove_all(runtime);
}

} // namespace
