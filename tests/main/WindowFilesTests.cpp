// Opening documents, chat saves' answers, and the files the user picks or drops.

#include "main/DocumentOpener.h"
#include "main/FilesTestSupport.h"
#include "platform/Defaults.h"
#include "platform/Languages.h"

#include <sys/stat.h>

namespace {

using json = nlohmann::json;

// The path and the application both have a say: rows with the viewer vary only the file name,
// while the report.pdf rows vary only the application. An extension counts whatever its case, as
// with Report.PDF, and only the last one counts, so report.pdf.exe is not taken for a PDF.
TEST(DocumentOpenerRules, CommonDocumentsGoStraightToADesktopApplication)
{
    auto viewer = desktopApplication("org.example.Viewer.desktop");
    // Neither of these may be launched directly: one is blank, the other lacks the .desktop
    // ending. Both are paired with report.pdf, whose extension would pass, so the false must come
    // from the application.
    FileApplication command {"", ""};
    FileApplication notAnEntry {"viewer", "/usr/bin/viewer"};
    struct Case {
        const char* file;
        std::optional<FileApplication> application;
        bool direct;
    };
    const Case cases[] = {
        {"Report.PDF", viewer, true},
        {"photo.jpeg", viewer, true},
        {"clip.WEBM", viewer, true},
        {"sheet.xlsx", viewer, true},
        {"voice.m4a", viewer, true},
        {"archive.zip", viewer, false},
        {"setup.pkg", viewer, false},
        {"run.command", viewer, false},
        {"run.sh", viewer, false},
        {"tool.desktop", viewer, false},
        {"README", viewer, false},
        {"report.pdf", std::nullopt, false},
        {"report.pdf", command, false},
        {"report.pdf", notAnEntry, false},
        {"report.pdf.exe", viewer, false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.file);
        // Nothing is written at this path, so the expected answers have to come from the path's
        // text and not from the file's content.
        EXPECT_EQ(DocumentOpener::opensDirectly(std::filesystem::path("/tmp/x") / row.file, row.application), row.direct);
    }
    // Pins the size of the list: adding or dropping an extension fails here until the number is
    // changed too, even when no row above names that extension.
    EXPECT_EQ(DocumentOpener::directlyOpenableExtensions.size(), 24u);
}

// Only the first language decides. With de-DE before fa the title falls back to English instead of
// moving on to Persian, and an empty list gives English too. The region makes no difference
// between fa-IR and fa.
TEST(DocumentOpenerRules, TheChooserIsTitledInTheFirstPreferredLanguage)
{
    struct Case {
        std::vector<std::string> languages;
        const char* title;
    };
    const Case cases[] = {
        {{"fa-IR"}, "باز کردن با…"},
        {{"fa"}, "باز کردن با…"},
        {{"tr-TR", "fa"}, "Birlikte aç…"},
        {{"de-DE", "fa"}, "Open with…"},
        {{"en-US"}, "Open with…"},
        {{}, "Open with…"},
    };
    for (auto& row : cases) {
        // front() on an empty vector is undefined, so the row without languages needs a label of
        // its own.
        SCOPED_TRACE(row.languages.empty() ? "none" : row.languages.front());
        EXPECT_EQ(DocumentOpener::chooserTitle(row.languages), row.title);
    }
}

class WindowFilesFlowTest : public WindowFilesTest {
protected:
    // Starts at 0 for each test, since GoogleTest builds a new fixture every time, and adds up
    // within a test: two openings that both end leave 2.
    int finished = 0;
    std::function<void()> countFinished()
    {
        // Captures the fixture by pointer, so the callback must not be called after the test has
        // ended.
        return [this] { ++finished; };
    }
};

TEST_F(WindowFilesFlowTest, TheChosenApplicationOpensTheDocument)
{
    auto document = files.write("folder/archive.zip", "PK");
    // A zip is not opened directly, so the chooser has to come up first. The document is passed as
    // temporary, yet it must still exist at the end, because the chosen application has only just
    // been handed its path.
    window->files().openDocument(document, true, countFinished());
    // Stops the test here if no chooser came up, since the next line indexes the list.
    ASSERT_EQ(fakeAppChooser().shown.size(), 1u);
    EXPECT_EQ(fakeAppChooser().shown[0].options.title, DocumentOpener::chooserTitle(Languages::preferred()));
    auto chosen = desktopApplication("org.example.Archives.desktop");
    fakeAppChooser().answer(chosen);
    ASSERT_EQ(fakeDocumentApplications().opened.size(), 1u);
    EXPECT_EQ(fakeDocumentApplications().opened[0], std::make_pair(document, chosen));
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(std::filesystem::exists(document));
}

// The same cancellation is played twice, and the second argument of openDocument makes the
// difference: with false the file stays, with true its whole parent folder goes. The finished
// callback must run in both cases, although nothing was opened.
TEST_F(WindowFilesFlowTest, CancellingTheChooserRemovesOnlyATemporaryDocumentsFolder)
{
    auto remembered = files.write("mine/archive.zip", "PK");
    window->files().openDocument(remembered, false, countFinished());
    fakeAppChooser().answer(std::nullopt);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(std::filesystem::exists(remembered));

    // The document gets a folder to itself because the entire parent is expected to disappear; a
    // file shared with other tests' data there would go with it.
    auto temporary = files.write("5B4E28BA-2FA1-11D2-883F-0016D3CCA427/archive.zip", "PK");
    window->files().openDocument(temporary, true, countFinished());
    fakeAppChooser().answer(std::nullopt);
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(std::filesystem::exists(temporary.parent_path()));
    EXPECT_TRUE(fakeDocumentApplications().opened.empty());
}

TEST_F(WindowFilesFlowTest, AnApplicationThatCannotOpenTheFileIsReportedOnTheWindow)
{
    // A default application for .pdf lets the document skip the chooser, so this test reaches the
    // failing launch without answering one.
    fakeDocumentApplications().defaults[".pdf"] = desktopApplication("org.example.Viewer.desktop");
    fakeDocumentApplications().openResult = failWith(Error {"GIO", 1, "Failed to execute child process"});
    window->files().openDocument(files.write("a.pdf", "%PDF"), false, countFinished());
    EXPECT_EQ(finished, 1);
    // The completion is checked before the loop runs and the error after it, so the report may
    // arrive as a posted task. Without draining, the window's list could still be empty.
    drainMainLoop();
    ASSERT_EQ(platformWindow().errors.size(), 1u);
    EXPECT_EQ(platformWindow().errors[0].description, "Failed to execute child process");
}

// Cancelling is an answer of false and not an error, while a failed download carries its own
// description. In the last row the download itself succeeded, but gone.txt was never written, so
// keeping a reference to it fails and the answer is an error naming the file.
TEST_F(WindowFilesFlowTest, AChatSaveIsAnsweredOnceAndItsFailuresCarryTheirDescription)
{
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> destination;
        std::optional<Error> error;
        std::optional<json> value;
        std::optional<std::string> text;
    };
    auto saved = files.write("saved.txt", "s");
    const Case cases[] = {
        {"saved", saved, std::nullopt, json(true), std::nullopt},
        {"cancelled", std::nullopt, std::nullopt, json(false), std::nullopt},
        {"failed", std::nullopt, Error {"WebKitDownloadError", 499, "Network error"}, std::nullopt, "Network error"},
        {"saved where no bookmark can be made", files.path() / "gone.txt", std::nullopt, std::nullopt,
            "“gone.txt”: No such file or directory"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        Defaults::remove("k");
        auto reply = std::make_shared<Reply>();
        // Each row answers through a fresh reply, so the count of 1 shows that this call answered
        // exactly once.
        WorkspaceDownload::answer(ChatSave {"k", recordInto(reply)}, row.destination, row.error);
        EXPECT_EQ(reply->answers, 1);
        EXPECT_EQ(reply->value, row.value);
        EXPECT_EQ(reply->error, row.text);
        // An empty value compares unequal to json(true), so the two error rows, like the cancelled
        // one, expect no stored path.
        EXPECT_EQ(Defaults::string("k.path").has_value(), row.value == json(true));
        // The saved row leaves a path behind; if it stayed, the cancelled row after it would find
        // one and fail.
        Defaults::remove("k.path");
    }
}

TEST_F(WindowFilesFlowTest, OnlyTheLast32PickedFilesAreKept)
{
    // File number n holds n bytes, so a record's size tells which file it came from: the record at
    // index 7 must have size 7.
    std::vector<Url> first;
    for (int index = 0; index < 40; ++index)
        first.push_back(Url::fileURL(files.write("a/" + std::to_string(index) + ".txt", std::string(index, 'x')).string()));
    // One pick of 40 keeps files 0 to 31 and leaves out 32 to 39, so within a single pick the
    // earlier files win.
    window->files().rememberPicked(first);
    ASSERT_EQ(window->files().picked().size(), 32u);
    EXPECT_EQ(window->files().picked().front().url, first[0]) << "the first 32 of one pick";
    EXPECT_EQ(window->files().picked().back().url, first[31]);
    EXPECT_EQ(window->files().picked()[7].size, 7);

    std::vector<Url> more;
    for (int index = 0; index < 10; ++index)
        more.push_back(Url::fileURL(files.write("b/" + std::to_string(index) + ".txt", "y").string()));
    // Across picks the older files give way: 32 kept plus 10 new make 42, so files 0 to 9 leave,
    // file 10 comes to the front and the last new file ends the list.
    window->files().rememberPicked(more);
    ASSERT_EQ(window->files().picked().size(), 32u);
    EXPECT_EQ(window->files().picked().front().url, first[10]) << "the oldest go first";
    EXPECT_EQ(window->files().picked().back().url, more[9]);
}

TEST_F(WindowFilesFlowTest, FoldersAndMissingFilesAreNotRecorded)
{
    auto file = files.write("report.pdf", "12345");
    std::filesystem::create_directory(files.path() / "folder");
    // Four addresses go in and one record comes out: the folder, the missing path and the https
    // address are passed over without spoiling the valid file between them.
    window->files().rememberPicked({Url::fileURL((files.path() / "folder").string()), Url::fileURL(file.string()),
        Url::fileURL((files.path() / "missing").string()), *Url::parse("https://workspace.pelmir.test/x")});
    ASSERT_EQ(window->files().picked().size(), 1u);
    auto& record = window->files().picked()[0];
    EXPECT_EQ(record.url, Url::fileURL(file.string()));
    EXPECT_EQ(record.size, 5);
    // The struct keyword is required, because the function stat of the same name hides the type.
    struct stat info { };
    ::stat(file.c_str(), &info);
    // The time is in milliseconds since the epoch with the fraction kept: 5 seconds and 250000000
    // nanoseconds give 5250.
    EXPECT_DOUBLE_EQ(record.modified, double(info.st_mtim.tv_sec) * 1000 + double(info.st_mtim.tv_nsec) / 1e6);
}

// Remembering is separate from answering: the page receives the picked paths in every row that has
// them, and only the record depends on the frame. A picked folder reaches the page as well but is
// not recorded.
TEST_F(WindowFilesFlowTest, PicksAreRememberedOnlyForTheWorkspacePagesMainFrame)
{
    auto file = files.write("picked.txt", "p");
    struct Case {
        const char* name;
        OpenPanelParameters parameters;
        FrameInfo frame;
        std::optional<std::vector<std::filesystem::path>> picked;
        bool recorded;
    };
    FrameInfo main {true, Url::parse(workspacePage), SecurityOrigin {"https", "workspace.pelmir.test", 0}};
    // Differs from the main frame in this flag alone, so the subframe row can only fail to record
    // because of it.
    FrameInfo sub = main;
    sub.isMainFrame = false;
    FrameInfo outside {true, Url::parse("https://idp.pelmir.test/login"), SecurityOrigin {"https", "idp.pelmir.test", 0}};
    FrameInfo unknown {true, std::nullopt, {}};
    const Case cases[] = {
        {"workspace main frame", {true, false}, main, std::vector {file}, true},
        {"subframe", {}, sub, std::vector {file}, false},
        {"provider page", {}, outside, std::vector {file}, false},
        {"frame without address", {}, unknown, std::vector {file}, false},
        {"cancelled", {}, main, std::nullopt, false},
        {"a folder", {false, true}, main, std::vector {files.path()}, false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The window is shared by all rows and keeps its records, so each row compares with the
        // count just before it.
        auto before = window->files().picked().size();
        fakeOpenPanel().shown.clear();
        // The outer optional tells whether the callback ran at all, the inner one whether files
        // were picked. A cancelled panel must give an engaged outer value holding an empty inner
        // one.
        std::optional<std::optional<std::vector<Url>>> answered;
        window->runOpenPanel(web(), row.parameters, row.frame,
            Once<std::optional<std::vector<Url>>>([&](std::optional<std::vector<Url>> urls) { answered = urls; }));
        ASSERT_EQ(fakeOpenPanel().shown.size(), 1u);
        auto& options = fakeOpenPanel().shown[0].options;
        EXPECT_EQ(options.allowsMultipleSelection, row.parameters.allowsMultipleSelection);
        EXPECT_EQ(options.canChooseDirectories, row.parameters.allowsDirectories);
        // The panel offers either files or folders, never both: a page that allows directories
        // cannot pick plain files.
        EXPECT_EQ(options.canChooseFiles, !row.parameters.allowsDirectories);
        fakeOpenPanel().answer(row.picked);
        ASSERT_TRUE(answered);
        if (row.picked) {
            ASSERT_TRUE(*answered) << "the page gets what was picked";
            EXPECT_EQ((*answered)->size(), row.picked->size());
        } else {
            EXPECT_FALSE(*answered);
        }
        EXPECT_EQ(window->files().picked().size(), before + (row.recorded ? 1u : 0u));
    }
}

TEST_F(WindowFilesFlowTest, DropsAreRememberedOnlyOnAWorkspacePage)
{
    auto file = Url::fileURL(files.write("dropped.txt", "d").string());
    struct Case {
        const char* name;
        std::optional<std::string> page;
        bool recorded;
    };
    const Case cases[] = {
        {"workspace page", workspacePage, true},
        {"provider page", "https://idp.pelmir.test/login", false},
        {"no page yet", std::nullopt, false},
        {"workspace host on another port", "https://workspace.pelmir.test:8443/Chat", false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto before = window->files().picked().size();
        // The page is judged by the view's address at the moment of the drop. The port counts too,
        // so the workspace host on 8443 is refused, and so is a view that has no address yet.
        web().currentURL = row.page ? Url::parse(*row.page) : std::nullopt;
        ASSERT_TRUE(web().didDropFiles);
        web().didDropFiles({file});
        EXPECT_EQ(window->files().picked().size(), before + (row.recorded ? 1u : 0u));
    }
    // The view outlives nothing: a drop after the window went is ignored.
    auto drop = web().didDropFiles;
    window.reset();
    // There is no value to check: the copied callback must simply return without reaching for the
    // window that was just destroyed.
    drop({file});
}

} // namespace
