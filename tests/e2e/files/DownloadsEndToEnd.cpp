// Downloads that end short and names longer than a file name may be, in the real engine with the app's own window:
// the test site declares a length and closes the connection early, the page and the site suggest the names, and
// the save sheet is answered by the scripted responder.

#include "../navigation/NavigationHarness.h"

namespace {

class DownloadsTest : public NavigationTest {
protected:
    void SetUp() override
    {
        NavigationTest::SetUp();
        fs::remove(panels() / "shown.jsonl");
        fs::remove(panels() / "answers.jsonl");
        folder = Session::folder / "chosen";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    void TearDown() override
    {
        NavigationTest::TearDown();
        fs::remove_all(folder);
    }

    static fs::path panels() { return sessionFolder("PELMIR_TEST_PANELS"); }
    static std::vector<json> shownPanels() { return readLines(panels() / "shown.jsonl"); }
    static void answerPanel(const json& answer)
    {
        std::ofstream(panels() / "answers.jsonl", std::ios::app) << answer.dump() << "\n";
    }

    // What the folder holds besides the files the test put there: the engine's staging folders among them.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    static std::string contents(const fs::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        return file ? std::string(std::istreambuf_iterator<char>(file), {}) : "<missing>";
    }

    fs::path folder;
};

// The site declares 3,720 bytes, sends 93 and closes the connection, as a server that gives up does; the engine
// calls that download finished. It fails: nothing lands under the chosen name (a file already there stays as it
// was), the staging folder goes, and the user is told. The same download sent whole lands.
TEST_F(DownloadsTest, ADownloadCutShortFailsAndPlacesNothing)
{
    const std::string pattern = "Pelmir test download 0123456789\n";
    struct Row {
        const char* label;
        const char* query;
        const char* existing; // what the chosen file holds before, if it exists
        bool placed;
    };
    const Row rows[] = {
        {"93 of 3,720 bytes", "name=short.bin&size=3720&sent=93", nullptr, false},
        {"93 of 3,720 bytes over a file of the user's", "name=short.bin&size=3720&sent=93", "the user's own bytes", false},
        {"nothing of 3,720 bytes", "name=short.bin&size=3720&sent=0", nullptr, false},
        {"all 3,720 bytes", "name=short.bin&size=3720", nullptr, true},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove(Session::dialogs / "shown.jsonl");
        auto chosen = folder / "short.bin";
        fs::remove(chosen);
        if (row.existing)
            std::ofstream(chosen) << row.existing;
        answerPanel({{"path", chosen.string()}});
        auto& window = open(std::string(workspace) + "/fixtures/downloads.html");
        run(window, "location.href = '/__download?" + std::string(row.query) + "'; true");
        if (row.placed) {
            ASSERT_TRUE(runUntil([&] { return contents(chosen).size() == 3720; })) << contents(chosen).size() << " bytes";
            std::string expected;
            while (expected.size() < 3720)
                expected += pattern;
            EXPECT_EQ(contents(chosen), expected.substr(0, 3720));
            EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().front();
        } else {
            ASSERT_TRUE(runUntil([&] { return !shownDialogs().empty(); })) << "the user was not told";
            auto alert = shownDialogs().front();
            EXPECT_EQ(alert["message"], "The download ended before the whole file arrived.") << alert;
            EXPECT_EQ(contents(chosen), row.existing ? row.existing : "<missing>");
        }
        // The staging folder goes with the download, whichever way it ended.
        auto expected = row.existing || row.placed ? std::vector<std::string> {"short.bin"} : std::vector<std::string> {};
        EXPECT_TRUE(runUntil([&] { return entries() == expected; })) << entries().size() << " entries";
        EXPECT_EQ(shownPanels().back().value("name", ""), "short.bin");
        window.close();
        runUntil([&] { return Session::app->windows().empty(); });
    }
}

// Names of 300 characters, from the page (a blob's download name) and from the site (the attachment's name), are
// proposed cut to 255 bytes with their extension, multi-byte names between two characters.
TEST_F(DownloadsTest, ALongSuggestedNameIsProposedCutToAFileName)
{
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    struct Row {
        const char* label;
        std::string name;
        std::string proposed;
        bool fromSite;
    };
    const Row rows[] = {
        {"the page's 300 characters", repeat("a", 296) + ".pdf", repeat("a", 251) + ".pdf", false},
        {"the page's two-byte characters", repeat("é", 200) + ".txt", repeat("é", 125) + ".txt", false},
        {"the page's name without an extension", repeat("b", 300), repeat("b", 255), false},
        {"the site's 300 characters", repeat("c", 296) + ".pdf", repeat("c", 251) + ".pdf", true},
        {"the site's three-byte characters", repeat("文", 100) + ".docx", repeat("文", 83) + ".docx", true},
    };
    auto& window = open(std::string(workspace) + "/fixtures/downloads.html");
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto before = shownPanels().size();
        if (row.fromSite) {
            window.web().callAsyncJavaScript(
                "location.href = '/__download?size=64&name=' + encodeURIComponent(name); return true;",
                json {{"name", row.name}}, Once<Result<json>>([](Result<json>) { }));
        } else {
            window.web().callAsyncJavaScript("blobDownload(name, 'bytes'); return true;", json {{"name", row.name}},
                Once<Result<json>>([](Result<json>) { }));
        }
        ASSERT_TRUE(runUntil([&] { return shownPanels().size() > before; })) << "no save sheet";
        auto proposed = shownPanels().back().value("name", "");
        EXPECT_EQ(proposed, row.proposed) << proposed.size() << " bytes";
    }
    EXPECT_TRUE(shownDialogs().empty()) << shownDialogs().front();
}

// The workspace page's own downloads, in the ways a page starts them, each ask where they go under the page's name
// for the file: a blob through an anchor with a download attribute in the page and through one never put in it, an
// attachment's address through one, and the page sent to an attachment.
TEST_F(DownloadsTest, TheWorkspacePagesOwnDownloadsAskWhereTheyGo)
{
    struct Row {
        const char* label;
        const char* script;
        const char* name;
    };
    const Row rows[] = {
        {"a blob through an anchor in the page",
            "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['x'])); a.download = 'one.txt';"
            "document.body.append(a); a.click(); a.remove();", "one.txt"},
        {"a blob through an anchor never in the page",
            "const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['x'])); a.download = 'two.txt';"
            "a.click();", "two.txt"},
        {"an attachment through a download attribute",
            "const a = document.createElement('a'); a.href = '/__download?name=three.bin&size=64'; a.download = 'three.bin';"
            "document.body.append(a); a.click(); a.remove();", "three.bin"},
        {"the page sent to an attachment", "location.href = '/__download?name=four.bin&size=64';", "four.bin"},
        {"the page sent to an attachment through a redirect",
            "location.href = '/__redirect?to=' + encodeURIComponent('/__download?name=five.bin&size=64');", "five.bin"},
        {"a window the page opens on an attachment", "open('/__download?name=six.bin&size=64');", "six.bin"},
    };
    auto& window = open(std::string(workspace) + "/fixtures/downloads.html");
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto before = shownPanels().size();
        run(window, "{ " + std::string(row.script) + " } true");
        ASSERT_TRUE(runUntil([&] { return shownPanels().size() > before; })) << "no save sheet";
        EXPECT_EQ(shownPanels().back().value("name", ""), row.name);
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new Session);
    return RUN_ALL_TESTS();
}
