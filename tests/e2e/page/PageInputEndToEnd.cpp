// The page's text fields and file inputs in the app's own windows and the real engine: a misspelled word is
// marked (the context menu offers its corrections), the engine's WebRTC setting is on, and a folder input picks a
// folder whose files reach the page with their paths inside it.

#include "../navigation/NavigationHarness.h"

namespace {

// Panels are scripted through two files: a test writes the answers, and each panel shown is read
// back as one JSON line. Both files are removed before each test, since a leftover shown panel
// would end a click loop before its first click.
class PageInputTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        fs::remove(sessionFolder("PELMIR_TEST_PANELS") / "shown.jsonl");
        fs::remove(sessionFolder("PELMIR_TEST_PANELS") / "answers.jsonl");
    }

    // Each answer becomes one line. Truncating means a second call replaces the answers queued
    // before it instead of adding to them.
    static void queuePanelAnswers(const std::vector<json>& answers)
    {
        std::ofstream file(sessionFolder("PELMIR_TEST_PANELS") / "answers.jsonl", std::ios::trunc);
        for (auto& answer : answers)
            file << answer.dump() << "\n";
    }

    static std::vector<json> shownPanels() { return readLines(sessionFolder("PELMIR_TEST_PANELS") / "shown.jsonl"); }
};

// What the context menu the engine built offered, read before it is shown (and kept from showing).
struct ContextMenuWatch {
    // The handler keeps a pointer to this object, so the watch must stay at its address for as
    // long as the signal is connected.
    explicit ContextMenuWatch(WebKitWebView* view)
        : connection(view, g_signal_connect(view, "context-menu",
              G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data) -> gboolean {
                  // The actions are copied out as plain values, so the tests can look at them
                  // after the signal has returned and the menu is gone.
                  std::vector<WebKitContextMenuAction> actions;
                  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next)
                      actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
                  static_cast<ContextMenuWatch*>(data)->menus.push_back(std::move(actions));
                  // TRUE tells WebKit the menu was handled, so no popup stays open to swallow the
                  // next click.
                  return TRUE;
              }), this))
    {
    }
    // Declared before the connection, so it exists before the handler can run and is destroyed
    // after the connection.
    std::vector<std::vector<WebKitContextMenuAction>> menus;
    SignalConnection connection;
};

std::size_t guesses(const std::vector<WebKitContextMenuAction>& menu)
{
    return std::ranges::count(menu, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS);
}

TEST_F(PageInputTest, AMisspelledWordInATextFieldIsMarkedAndAWellSpelledOneIsNot)
{
    auto& window = open(std::string(workspace) + "/fixtures/spelling.html");
    ContextMenuWatch watch(engineView(window).view());
    struct Case {
        const char* word;
        bool misspelled;
    };
    const Case cases[] = {{"wrold", true}, {"turning", false}};
    for (auto& row : cases) {
        SCOPED_TRACE(row.word);
        auto box = run(window, std::string("wordBox('") + row.word + "')");
        ASSERT_TRUE(box.is_object()) << box;
        // Menus pile up across the rows. If the first word left one menu, the second starts at 1
        // and waits for 2, so it is never judged by the first word's menu.
        auto before = watch.menus.size();
        // The click goes to the middle of the word: a box at x 100 with width 40 is clicked at
        // 120.
        double x = box["x"].get<double>() + box["width"].get<double>() / 2;
        double y = box["y"].get<double>() + box["height"].get<double>() / 2;
        // On a busy display the first click after a load can be lost: try again until a menu came.
        for (int attempt = 0; attempt < 5 && watch.menus.size() == before; ++attempt) {
            ASSERT_EQ(clickInPage(window, x, y, 3), 0);
            // A timeout here is no failure, it only leads to the next attempt; the assertion after
            // the loop decides.
            runUntil([&] { return watch.menus.size() > before; }, 4s);
        }
        ASSERT_GT(watch.menus.size(), before) << "no context menu";
        auto& menu = watch.menus.back();
        if (row.misspelled) {
            EXPECT_GT(guesses(menu), 0u) << "no corrections offered";
            EXPECT_NE(std::ranges::find(menu, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING), menu.end());
        } else {
            EXPECT_EQ(guesses(menu), 0u);
            EXPECT_EQ(std::ranges::find(menu, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING), menu.end());
        }
    }
}

TEST_F(PageInputTest, CallsAreAllowedWhereTheEngineHasThem)
{
    auto& window = open(std::string(workspace) + "/fixtures/spelling.html");
    // Only the setting is read; no call is made.
    EXPECT_TRUE(webkit_settings_get_enable_webrtc(webkit_web_view_get_settings(engineView(window).view())));
}

TEST_F(PageInputTest, AFolderInputPicksAFolderAndThePageGetsItsFilesWithTheirPaths)
{
    auto folder = Session::folder / "Project";
    fs::create_directories(folder / "docs" / "drafts");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // folder is picked.
    std::ofstream(folder / "readme.txt") << "read me";
    std::ofstream(folder / "docs" / "plan.md") << "# plan";
    std::ofstream(folder / "docs" / "drafts" / "idea.txt") << "an idea";
    // Queued before the click, because the panel takes its answer from this file.
    queuePanelAnswers({{{"paths", {folder.string()}}}});
    SiteLog reports("reports.log");
    auto& window = open(std::string(workspace) + "/fixtures/file-input.html");
    auto box = run(window, "(r => ({x: r.left + r.width / 2, y: r.top + r.height / 2}))"
                           "(document.getElementById('directory').getBoundingClientRect())");
    ASSERT_TRUE(box.is_object()) << box;
    // A real click: a script's click opens no chooser.
    for (int attempt = 0; attempt < 5 && shownPanels().empty(); ++attempt) {
        ASSERT_EQ(clickInPage(window, box["x"].get<double>(), box["y"].get<double>()), 0);
        // Waiting between clicks keeps a slow panel from being asked for twice; only one answer is
        // queued.
        runUntil([] { return !shownPanels().empty(); }, 4s);
    }
    ASSERT_EQ(shownPanels().size(), 1u) << "no panel";
    EXPECT_EQ(shownPanels()[0], json({{"panel", "open"}, {"multiple", false}, {"directories", true}, {"files", false}}));

    std::optional<json> picked;
    ASSERT_TRUE(runUntil([&] {
        for (auto& entry : reports.entries()) {
            auto& body = entry["body"];
            if (body.is_object() && body.value("fixture", "") == "file-input" && body.value("input", "") == "directory"
                && body.contains("files"))
                picked = body["files"];
        }
        return picked.has_value();
    })) << "the page got no files";
    // A set makes the order of the files irrelevant. Sizes are compared as text: "read me" gives
    // "7", and a file without a size would give "-1".
    std::set<std::pair<std::string, std::string>> got;
    for (auto& file : *picked)
        got.insert({file.value("relativePath", ""), std::to_string(file.value("size", -1))});
    EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>> {
                       {"Project/readme.txt", "7"}, {"Project/docs/plan.md", "6"}, {"Project/docs/drafts/idea.txt", "7"}}))
        << *picked;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Registered before the run starts, so the session is set up ahead of the first test;
    // googletest owns and deletes it.
    testing::AddGlobalTestEnvironment(new Session);
    return RUN_ALL_TESTS();
}
