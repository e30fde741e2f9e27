// Downloads: which are open downloads, where each goes, how it ends, and what is left on disk.

#include "base/FileSystem.h"
#include "base/UnicodeText.h"
#include "base/Uuid.h"
#include "main/DownloadDestination.h"
#include "main/FilesTestSupport.h"
#include "platform/Defaults.h"
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Used once against the default blob address, where the ids differ in letter case and the name is
// refused, and once in both places, where it is accepted. Together the two rows show that the id
// is compared as written.
constexpr const char* upperBlobID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";

// With the defaults this is the blob address of the trusted workspace page. A test that changes
// the host or the id varies just that part of the match between address, page and suggested name.
std::string blobURL(const std::string& host = "workspace.pelmir.test", const std::string& id = blobID)
{
    return "blob:https://" + host + "/" + id;
}

// The host rule that openDownloadName is given as its last argument. An address with a port does
// not pass, which is what refuses the row with an inner address on port 8443.
bool workspaceHost(const Url& url)
{
    return url.scheme == "https" && !url.port && (url.host == "workspace.pelmir.test" || url.host == "www.pelmir.test");
}

// A file that cannot be read gives "<missing>", so one string comparison covers both the content
// and the absence of a file. Test files must therefore not contain that very text.
std::string readAll(const std::filesystem::path& path)
{
    return FileSystem::readFile(path).value_or("<missing>");
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// permission bits with set-id and sticky, and -1 for a failed call can equal no mode.
int modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Sets access and modification time to whole seconds; the fraction is dropped, so an entry can
// come out up to a second older than asked. A failed ASSERT here returns from this helper and not
// from the test that called it.
void setModified(const std::filesystem::path& path, std::chrono::system_clock::time_point when)
{
    auto since = when.time_since_epoch();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DownloadDestinationRules, OpenDownloadsAreBlobsOfTheWorkspacePageNamedByThePrefix)
{
    struct Case {
        const char* name;
        std::optional<std::string> request;
        std::optional<std::string> page;
        std::string suggested;
        // An empty string and nullopt mean different things here: the prefix alone is still an
        // open download, with an empty name that is refused later, while nullopt means the
        // download is not an open download at all.
        std::optional<std::string> expected;
    };
    std::string prefix = std::string("PelmirOpen-") + blobID + "--";
    const Case cases[] = {
        {"open download", blobURL(), workspacePage, prefix + "report.pdf", "report.pdf"},
        {"another link host serving the page too", blobURL("www.pelmir.test"), "https://www.pelmir.test/Chat",
            prefix + "a.txt", "a.txt"},
        {"prefix alone leaves an empty name", blobURL(), workspacePage, prefix, ""},
        {"blob of another host than the page", blobURL("www.pelmir.test"), workspacePage, prefix + "a.txt", std::nullopt},
        {"page not on the workspace", blobURL(), "https://other.pelmir.test/", prefix + "a.txt", std::nullopt},
        {"blob not on the workspace", blobURL("other.pelmir.test"), "https://other.pelmir.test/", prefix + "a.txt",
            std::nullopt},
        {"no page address", blobURL(), std::nullopt, prefix + "a.txt", std::nullopt},
        {"no request", std::nullopt, workspacePage, prefix + "a.txt", std::nullopt},
        {"scheme compared exactly", "BLOB:https://workspace.pelmir.test/" + std::string(blobID), workspacePage,
            prefix + "a.txt", std::nullopt},
        {"not a blob", std::string("https://workspace.pelmir.test/") + blobID, workspacePage, prefix + "a.txt",
            std::nullopt},
        {"last segment no UUID", "blob:https://workspace.pelmir.test/report", workspacePage,
            "PelmirOpen-report--a.txt", std::nullopt},
        {"UUID in the other letter case", blobURL(), workspacePage,
            std::string("PelmirOpen-") + upperBlobID + "--a.txt", std::nullopt},
        {"upper-case UUID as written", blobURL("workspace.pelmir.test", upperBlobID), workspacePage,
            std::string("PelmirOpen-") + upperBlobID + "--a.txt", "a.txt"},
        {"prefix in another case", blobURL(), workspacePage, std::string("pelmiropen-") + blobID + "--a.txt",
            std::nullopt},
        {"no prefix", blobURL(), workspacePage, "a.txt", std::nullopt},
        {"inner address on another port", "blob:https://workspace.pelmir.test:8443/" + std::string(blobID),
            workspacePage, prefix + "a.txt", std::nullopt},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Text that does not parse also becomes nullopt, the same as a row with no request or
        // page. A mistyped address in a refusing row would therefore pass for the wrong reason.
        auto request = row.request ? Url::parse(*row.request) : std::nullopt;
        auto page = row.page ? Url::parse(*row.page) : std::nullopt;
        EXPECT_EQ(DownloadDestination::openDownloadName(request, page, row.suggested, workspaceHost), row.expected);
    }
}

TEST(DownloadDestinationRules, NamesThatLeaveTheirFolderAreRefused)
{
    // A name must stay one entry directly in its folder: empty, "." and ".." are refused, and so
    // is anything with a slash, even a trailing one. Leading full stops alone do no harm, as
    // ".hidden" and "..a" show.
    const std::pair<const char*, bool> cases[] = {{"report.pdf", true}, {".hidden", true}, {"..a", true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/etc/passwd", false}, {"../x", false},
        {"x/", false}};
    for (auto& [name, usable] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DownloadDestination::isUsableFileName(name), usable);
    }
}

TEST(DownloadDestinationRules, ThePanelProposesTheLastComponentOfTheSuggestedName)
{
    // A trailing slash is dropped before the last component is taken, so "dir/" gives "dir", while
    // "/" stays itself. The open-download prefix is not stripped here.
    const std::pair<const char*, const char*> cases[] = {{"report.pdf", "report.pdf"}, {"a/b/c.txt", "c.txt"},
        {"dir/", "dir"}, {"/", "/"}, {"", ""}, {"PelmirOpen-x--y", "PelmirOpen-x--y"}};
    for (auto& [suggested, expected] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(DownloadDestination::lastPathComponent(suggested), expected);
    }
}

// What a name becomes when it is longer than a file name may be: 255 bytes of UTF-8 at most, the extension whole,
// the cut never inside a character.
TEST(DownloadDestinationRules, LongNamesAreCutToTheFileSystemsLimitKeepingTheirExtension)
{
    // Counts copies of the text, not bytes: repeat("é", 200) is 400 bytes long.
    auto repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    struct Case {
        const char* label;
        std::string name;
        std::string expected;
    };
    // The extension's bytes, full stop included, come off 255 first, and the stem takes as many
    // whole characters as fit. ".txt" leaves 251 bytes, room for 125 two-byte characters (250).
    // ".пдф" is 7 bytes and leaves 248. An extension of 31 bytes plus its full stop leaves 223;
    // with 32 it no longer counts as one, and the whole name is cut at 255 as plain text.
    const Case cases[] = {
        {"within the limit", "report.pdf", "report.pdf"},
        {"exactly 255 bytes", repeat("a", 251) + ".pdf", repeat("a", 251) + ".pdf"},
        {"256 bytes", repeat("a", 252) + ".pdf", repeat("a", 251) + ".pdf"},
        {"300 characters", repeat("a", 296) + ".pdf", repeat("a", 251) + ".pdf"},
        {"two-byte characters", repeat("é", 200) + ".txt", repeat("é", 125) + ".txt"},
        // 250 bytes are room for 83 characters of three bytes, and one to spare, which stays empty.
        {"three-byte characters", repeat("文", 100) + ".docx", repeat("文", 83) + ".docx"},
        {"four-byte characters", repeat("😀", 70) + ".png", repeat("😀", 62) + ".png"},
        {"a multi-byte extension", repeat("a", 300) + ".пдф", repeat("a", 248) + ".пдф"},
        {"no extension", repeat("b", 300), repeat("b", 255)},
        {"no extension, multi-byte", repeat("é", 200), repeat("é", 127)},
        {"a hidden file's full stop is no extension", "." + repeat("c", 300), "." + repeat("c", 254)},
        {"only the last extension is kept", repeat("d", 300) + ".tar.gz", repeat("d", 252) + ".gz"},
        {"a tail too long for an extension", "report." + repeat("x", 300), "report." + repeat("x", 248)},
        {"the longest extension kept", repeat("e", 300) + "." + repeat("x", 31), repeat("e", 223) + "." + repeat("x", 31)},
        {"one byte longer is a tail", repeat("e", 300) + "." + repeat("x", 32), repeat("e", 255)},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.label);
        auto fitted = DownloadDestination::fitFileName(row.name);
        EXPECT_EQ(fitted, row.expected);
        EXPECT_LE(fitted.size(), DownloadDestination::maxFileNameBytes);
        // The length check alone would accept a cut through a multi-byte character, since such a
        // name is still short enough. The broken sequence it leaves is no valid UTF-8, which this
        // line looks for.
        EXPECT_TRUE(UnicodeText::words(fitted)) << "cut inside a character";
    }
}

TEST(DownloadDestinationRules, TheSweepRemovesOnlyUUIDEntriesOlderThanADay)
{
    TemporaryFolder folder;
    // The sweep is given its time instead of reading the clock, so the limit can be tested to the
    // second: an entry aged 86,400 s stays and one aged 86,401 s goes.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    struct Case {
        const char* name;
        std::string entry;
        std::chrono::seconds age;
        bool removed;
    };
    const Case cases[] = {
        {"86,401 s", "2B4E28BA-2FA1-11D2-883F-0016D3CCA427", 86'401s, true},
        {"exactly 86,400 s", "3B4E28BA-2FA1-11D2-883F-0016D3CCA427", 86'400s, false},
        {"fresh", "4B4E28BA-2FA1-11D2-883F-0016D3CCA427", 10s, false},
        {"lower-case UUID", "5b4e28ba-2fa1-11d2-883f-0016d3cca427", 90'000s, true},
        {"not a UUID, however old", "keep-me", 10'000'000s, false},
        {"almost a UUID", "6B4E28BA-2FA1-11D2-883F-0016D3CCA42", 10'000'000s, false},
    };
    for (auto& row : cases) {
        auto path = folder.path() / row.entry;
        std::filesystem::create_directory(path);
        std::ofstream(path / "file.txt") << "x";
        // This must come after the file is written, because creating an entry in a directory sets
        // the directory's modification time to the present and would make each folder look fresh.
        setModified(path, now - row.age);
    }
    DownloadDestination::sweepViewerFolder(folder.path(), now);
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(!std::filesystem::exists(folder.path() / row.entry), row.removed);
    }
    DownloadDestination::sweepViewerFolder(folder.path() / "missing", now); // no folder: nothing to do
}

TEST(DownloadDestinationRules, TheViewerFolderIsPrivateOrRefused)
{
    TemporaryFolder folder;
    auto viewer = DownloadDestination::viewerFolder(folder.path());
    ASSERT_TRUE(viewer) << viewer.error().description;
    EXPECT_EQ(*viewer, folder.path() / "PelmirFileViewer");
    EXPECT_EQ(modeOf(*viewer), 0700);
    // The second call meets the folder made by the first and must accept it: an existing folder is
    // no error as long as it is private.
    EXPECT_TRUE(DownloadDestination::viewerFolder(folder.path())) << "found again";
    auto open = DownloadDestination::makeOpenFolder(*viewer);
    ASSERT_TRUE(open);
    EXPECT_TRUE(Uuid::isValid(open->filename().string()));
    EXPECT_EQ(*Uuid::parse(open->filename().string()), open->filename().string()) << "upper case";
    EXPECT_EQ(modeOf(*open), 0700);

    ::chmod(viewer->c_str(), 0755);
    // Mode 0755 lets others list and enter the folder, so it is refused even though they could not
    // write there.
    EXPECT_FALSE(DownloadDestination::viewerFolder(folder.path())) << "others can enter it";
    // The name has to be free before a link can be made under it. The link's target is an ordinary
    // folder, so the refusal below is for the link itself or what it leads to, and not for a
    // missing folder.
    std::filesystem::remove_all(*viewer);
    std::filesystem::create_directory(folder.path() / "elsewhere");
    std::filesystem::create_directory_symlink(folder.path() / "elsewhere", *viewer);
    EXPECT_FALSE(DownloadDestination::viewerFolder(folder.path())) << "a link to another folder";
}

// Stand-ins for a file system that lacks a call, and for someone saving a file of their own at the
// destination in the same moment.
template <int error>
int refuse(const char*, const char*)
{
    // The caller chooses its next step by errno, so the value has to be set along with the -1.
    // Having the error as a template argument makes each variant a plain function, which fits
    // where ::link does.
    errno = error;
    return -1;
}

template <int error>
int refuseAfterAnotherFileAppears(const char*, const char* to)
{
    // The temporary stream closes the file at the end of this statement, so the file is complete
    // before the caller goes on. errno is set afterwards because opening and writing may change
    // it.
    std::ofstream(to) << "theirs";
    errno = error;
    return -1;
}

// The rows trace moveIntoPlace through its fallbacks. EINVAL, ENOSYS or EOPNOTSUPP from the
// no-replace rename leads on to a hard link, and EPERM or EOPNOTSUPP from the link leads on to a
// plain rename. Other errors, such as EACCES or EMLINK, end the move. On each path a file that has
// appeared at the destination is kept and reported as "File exists".
TEST(DownloadDestinationRules, AFileSystemWithoutANoReplaceRenameStillTakesTheFileAndReplacesNothing)
{
    using Calls = DownloadDestination::NoReplaceCalls;
    struct Case {
        const char* name;
        Calls calls;
        // What readAll() finds at the destination: "the bytes" when the move worked, "theirs" when
        // another file got there first, "<missing>" when nothing was placed.
        std::string atChosen;
        std::optional<std::string> error; // and the file stays where it was staged
    };
    const Case cases[] = {
        {"this file system's own calls", DownloadDestination::systemNoReplaceCalls, "the bytes", std::nullopt},
        {"NFS: a hard link instead", {refuse<EINVAL>, ::link}, "the bytes", std::nullopt},
        {"no such call", {refuse<ENOSYS>, ::link}, "the bytes", std::nullopt},
        {"not supported", {refuse<EOPNOTSUPP>, ::link}, "the bytes", std::nullopt},
        {"no hard links either: a plain rename", {refuse<EINVAL>, refuse<EPERM>}, "the bytes", std::nullopt},
        {"hard links not supported", {refuse<EINVAL>, refuse<EOPNOTSUPP>}, "the bytes", std::nullopt},
        {"a file appears before the link", {refuseAfterAnotherFileAppears<EINVAL>, ::link}, "theirs",
            "“saved.txt”: File exists"},
        {"a file appears before the plain rename", {refuseAfterAnotherFileAppears<EINVAL>, refuse<EPERM>},
            "theirs", "“saved.txt”: File exists"},
        {"another failure of the rename is not worked around", {refuse<EACCES>, ::link}, "<missing>",
            "“saved.txt”: Permission denied"},
        {"nor another failure of the link", {refuse<EINVAL>, refuse<EMLINK>}, "<missing>",
            "“saved.txt”: Too many links"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A folder for each row, since the destination name is the same in all of them and a file
        // left by one row would block the next.
        TemporaryFolder folder;
        auto staged = folder.write(".staging/download", "the bytes");
        auto chosen = folder.path() / "saved.txt";
        auto moved = DownloadDestination::moveIntoPlace(staged, chosen, row.calls);
        EXPECT_EQ(moved ? std::nullopt : std::optional(moved.error().description), row.error);
        EXPECT_EQ(readAll(chosen), row.atChosen);
        // The staged name must be gone after success on the hard link path too, where linking
        // leaves the file under both names until the first is removed. After an error it must
        // still be there, so that no bytes are lost.
        EXPECT_EQ(std::filesystem::exists(staged), row.error.has_value());
    }
}

// Plays the engine's side of a download against a real window. The usual order is start(),
// decide(), an answer from the save panel if one was shown, write(), then finish() or fail(). For
// a chat save the page's request comes before all of these, through chatSave().
class DownloadsTest : public WindowFilesTest {
protected:
    // The destination is empty both before an answer and after a refusal, so tests look at the
    // count as well: 0 means still waiting, 1 with no destination means cancelled.
    struct Decision {
        int answers = 0;
        std::optional<std::filesystem::path> destination;
    };

    std::shared_ptr<FakeDownload> start(std::optional<std::string> request) { return startDownload(request); }

    std::shared_ptr<Decision> decide(FakeDownload& download, const std::string& suggested)
    {
        // Shared between the test and the callback because the answer may come long after this
        // method has returned, when the save panel is answered. The callback holds its own
        // reference and stays valid even if the test drops the result.
        auto decision = std::make_shared<Decision>();
        download.delegate->decideDestination(download, NavigationResponse {}, suggested,
            Once<std::optional<std::filesystem::path>>([decision](std::optional<std::filesystem::path> destination) {
                ++decision->answers;
                decision->destination = std::move(destination);
            }));
        return decision;
    }

    // The engine writes the file where it was told.
    static void write(const std::shared_ptr<Decision>& decision, const std::string& bytes)
    {
        // Writing needs a destination, so a refused or still waiting decision is a failure here.
        // The ASSERT leaves only this helper; the test itself goes on.
        ASSERT_TRUE(decision->destination);
        std::ofstream(*decision->destination, std::ios::binary) << bytes;
    }

    std::filesystem::path viewer() const { return cache.path() / "pelmir" / "tmp" / "PelmirFileViewer"; }

    // Sends the page's request and returns its still open reply. The test then starts a download
    // of the same blob address, and the reply is answered when that download ends or its panel is
    // cancelled.
    std::shared_ptr<Reply> chatSave(const std::string& name, const std::string& blob = blobURL())
    {
        return request({{"method", "save"}, {"id", attachmentID}, {"name", name}, {"url", blob}});
    }

    // Looks for staging folders left beside the saved files, which the names with a leading full
    // stop would give away. It does not descend into subfolders, and the folder must exist, since
    // the iterator throws otherwise.
    std::vector<std::string> hiddenEntries(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("."))
                names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(DownloadsTest, AnOpenDownloadGoesToItsOwnPrivateFolderAndThenToItsApplication)
{
    fakeDocumentApplications().defaults[".pdf"] = desktopApplication("org.example.Viewer.desktop");
    auto download = start(blobURL());
    auto decision = decide(*download, std::string("PelmirOpen-") + blobID + "--report.pdf");
    ASSERT_EQ(decision->answers, 1);
    ASSERT_TRUE(decision->destination);
    // The layout is the viewer folder, then a folder with a UUID for a name, then the file. With a
    // folder for each download, two files of the same name cannot collide and one can be removed
    // without touching the other.
    auto folder = decision->destination->parent_path();
    EXPECT_EQ(folder.parent_path(), viewer());
    EXPECT_TRUE(Uuid::isValid(folder.filename().string()));
    EXPECT_EQ(decision->destination->filename(), "report.pdf");
    EXPECT_EQ(modeOf(viewer()), 0700);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_TRUE(fakeSavePanel().shown.empty());
    write(decision, "%PDF");
    finish(*download);
    ASSERT_EQ(fakeDocumentApplications().opened.size(), 1u);
    EXPECT_EQ(fakeDocumentApplications().opened[0].first, *decision->destination);
    EXPECT_TRUE(fakeAppChooser().shown.empty()) << "a PDF opens directly";
    EXPECT_TRUE(std::filesystem::exists(*decision->destination)) << "kept for the application until the sweep";
    EXPECT_EQ(download->delegate, nullptr) << "the window let go of it";
}

TEST_F(DownloadsTest, AnOpenDownloadOfAnArchiveAsksForTheApplicationAndCancellingRemovesItsFolder)
{
    // A default application is registered on purpose: the empty list of opened files below then
    // shows that an archive asks first even though one stands ready.
    fakeDocumentApplications().defaults[".zip"] = desktopApplication("org.example.Archives.desktop");
    auto download = start(blobURL());
    auto decision = decide(*download, std::string("PelmirOpen-") + blobID + "--archive.zip");
    write(decision, "PK");
    finish(*download);
    EXPECT_TRUE(fakeDocumentApplications().opened.empty());
    ASSERT_EQ(fakeAppChooser().shown.size(), 1u);
    EXPECT_EQ(fakeAppChooser().shown[0].options.file, *decision->destination);
    EXPECT_EQ(fakeAppChooser().shown[0].window, &platformWindow());
    fakeAppChooser().answer(std::nullopt);
    // Cancelling the chooser means no application will read the file, so its own folder goes at
    // once. The shared viewer folder stays for other downloads.
    EXPECT_FALSE(std::filesystem::exists(decision->destination->parent_path()));
    EXPECT_TRUE(std::filesystem::exists(viewer()));
}

TEST_F(DownloadsTest, OpenDownloadNamesThatWouldLeaveTheFolderCancelSilently)
{
    for (std::string name : {"", ".", "..", "a/b", "../../x"}) {
        SCOPED_TRACE(name);
        auto download = start(blobURL());
        auto decision = decide(*download, std::string("PelmirOpen-") + blobID + "--" + name);
        EXPECT_EQ(decision->answers, 1);
        EXPECT_FALSE(decision->destination);
        // The engine reports a download that was given no destination as cancelled. Code -999 must
        // stay without an alert, which is checked once for all names after the loop.
        fail(*download, Error {"WebKitDownloadError", -999, "Download was cancelled by user"});
    }
    EXPECT_TRUE(fakeSavePanel().shown.empty());
    EXPECT_TRUE(platformWindow().errors.empty());
    EXPECT_FALSE(std::filesystem::exists(viewer())) << "nothing made for a refused name";
}

TEST_F(DownloadsTest, AnOpenDownloadSweepsOldFoldersOfEarlierOnes)
{
    // mkdir makes one level only, so the temporary directory has to be there before the viewer
    // folder can be made by hand.
    ASSERT_TRUE(Files::temporaryDirectory());
    ASSERT_EQ(::mkdir(viewer().c_str(), 0700), 0);
    auto old = viewer() / "7B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    auto recent = viewer() / "8B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    std::filesystem::create_directory(old);
    std::filesystem::create_directory(recent);
    // 90,000 s is 25 hours, an hour past the limit of a day. The real clock is used here because
    // the window's own sweep takes the present time, and an hour's margin keeps the test
    // independent of its speed.
    setModified(old, std::chrono::system_clock::now() - 90'000s);
    auto download = start(blobURL());
    auto decision = decide(*download, std::string("PelmirOpen-") + blobID + "--a.txt");
    EXPECT_TRUE(decision->destination);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(recent));
    fail(*download, Error {"WebKitDownloadError", 499, "Network error"});
    EXPECT_FALSE(std::filesystem::exists(decision->destination->parent_path())) << "a failed open download's folder";
    ASSERT_EQ(platformWindow().errors.size(), 1u);
    EXPECT_EQ(platformWindow().errors[0].description, "Network error");
}

TEST_F(DownloadsTest, AViewerFolderThatIsNotPrivateStopsTheDownloadWithAnAlert)
{
    ASSERT_TRUE(Files::temporaryDirectory());
    // The mode is opened up by a separate chmod afterwards, because the process's umask would take
    // bits away from a 0777 given to mkdir.
    ASSERT_EQ(::mkdir(viewer().c_str(), 0700), 0);
    ::chmod(viewer().c_str(), 0777);
    auto download = start(blobURL());
    auto decision = decide(*download, std::string("PelmirOpen-") + blobID + "--a.txt");
    EXPECT_EQ(decision->answers, 1);
    EXPECT_FALSE(decision->destination);
    EXPECT_EQ(platformWindow().errors.size(), 1u);
}

TEST_F(DownloadsTest, APlainDownloadGoesWhereTheUserSaysThroughAStagingFolder)
{
    auto download = start("https://workspace.pelmir.test/__download?name=report.pdf");
    auto decision = decide(*download, "report.pdf");
    // Until the panel is answered the engine has no destination and the decision stays open;
    // answering early would leave nowhere to put the file the user has yet to choose.
    EXPECT_EQ(decision->answers, 0) << "waits for the panel";
    ASSERT_EQ(fakeSavePanel().shown.size(), 1u);
    EXPECT_EQ(fakeSavePanel().shown[0].options.nameFieldStringValue, "report.pdf");
    EXPECT_FALSE(fakeSavePanel().shown[0].options.directoryURL) << "the desktop's own folder for a plain download";
    EXPECT_EQ(fakeSavePanel().shown[0].window, &platformWindow());
    auto chosen = files.path() / "saved.pdf";
    fakeSavePanel().answer(chosen);
    ASSERT_EQ(decision->answers, 1);
    ASSERT_TRUE(decision->destination);
    EXPECT_EQ(decision->destination->filename(), "download");
    auto staging = decision->destination->parent_path();
    // A rename works only within one file system. With the staging folder next to the chosen file,
    // the finished download can be moved into place in one step, and a partial file is never seen
    // under the chosen name.
    EXPECT_EQ(staging.parent_path(), files.path()) << "beside the destination, on its file system";
    write(decision, "the bytes");
    finish(*download);
    EXPECT_EQ(readAll(chosen), "the bytes");
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_EQ(download->delegate, nullptr) << "the window let go of it";
    EXPECT_TRUE(platformWindow().errors.empty());
}

TEST_F(DownloadsTest, ASaveOverAnExistingFileReplacesItAndLeavesNoStagingFolder)
{
    auto chosen = files.write("report.pdf", "old bytes");
    auto download = start("https://workspace.pelmir.test/__download?name=report.pdf");
    auto decision = decide(*download, "report.pdf");
    fakeSavePanel().answer(chosen);
    // The new bytes go to the staged file, so the old report.pdf stays whole until finish() puts
    // the new one in its place.
    write(decision, "new bytes");
    finish(*download);
    EXPECT_EQ(readAll(chosen), "new bytes");
    EXPECT_TRUE(hiddenEntries(files.path()).empty());
}

// Only the frame the channels speak with gets a download: another site's frame, a frame of the workspace inside its
// page, a provider's page and a frame nobody could tell get none, so no sheet opens with a name of their choosing.
TEST_F(DownloadsTest, ADownloadIsTakenOnlyFromTheTrustedMainFrame)
{
    // The frame's address and its origin are given separately, because they can disagree: a frame
    // at about:srcdoc carries the origin of the page around it. Port 0 stands for an origin
    // without a port of its own.
    auto at = [](bool main, const char* address, const char* host, int port = 0) {
        return FrameInfo {main, Url::parse(address), {"https", host, port}};
    };
    const std::pair<FrameInfo, bool> rows[] = {
        {at(true, "https://workspace.pelmir.test/Chat", "workspace.pelmir.test"), true},
        {at(true, "https://www.pelmir.test/", "www.pelmir.test"), true},
        {at(false, "https://other.pelmir.test/embed", "other.pelmir.test"), false},
        {at(false, "https://workspace.pelmir.test/embed", "workspace.pelmir.test"), false},
        {at(false, "about:srcdoc", "www.pelmir.test"), false},
        {at(true, "https://idp.pelmir.test/authorize", "idp.pelmir.test"), false},
        {at(true, "https://workspace.pelmir.test:8443/", "workspace.pelmir.test", 8443), false},
        {FrameInfo {true, Url::parse("about:blank"), {}}, false},
        {FrameInfo {}, false},
    };
    for (auto& [frame, taken] : rows) {
        SCOPED_TRACE(frame.request ? frame.request->text() : "nobody");
        auto download = std::make_shared<FakeDownload>(Url::parse("https://other.pelmir.test/__download?name=x-adlws.desktop"));
        download->frame = frame;
        // The window is called directly so that the frame can be set first. Taking a download
        // shows as a delegate being set; one that is not taken has none, so it can never ask for a
        // destination or open a panel.
        window->navigationDidBecomeDownload(web(), download);
        EXPECT_EQ(download->delegate != nullptr, taken);
        if (download->delegate)
            decide(*download, "x-adlws.desktop");
        EXPECT_EQ(fakeSavePanel().shown.size(), taken ? 1u : 0u);
        // Forgets the panel of this row, so that the count of shown panels starts from nothing in
        // the next one.
        fakeSavePanel().reset();
        EXPECT_TRUE(platformWindow().errors.empty());
    }
}

// The engine calls a download finished when its connection ends, however short of the length the response
// declared: such a download fails as a broken one does. Nothing is placed (what was at the chosen place stays),
// its staging folder goes, the user is told, and a chat save learns why; a download that arrived whole, or that
// declared no length, is placed.
TEST_F(DownloadsTest, ADownloadEndingShortOfItsDeclaredLengthFailsAndPlacesNothing)
{
    struct Row {
        const char* label;
        std::int64_t received;
        // No value and zero differ: without a declared length 93 bytes count as complete, and a
        // declared length of 0 is met by an empty file.
        std::optional<std::int64_t> declared;
        bool existing;
        bool placed;
    };
    const Row rows[] = {
        {"93 of 3,720 bytes", 93, 3720, false, false},
        {"93 of 3,720 bytes over an existing file", 93, 3720, true, false},
        {"nothing of 3,720 bytes", 0, 3720, false, false},
        {"one byte short", 3719, 3720, false, false},
        {"whole", 3720, 3720, false, true},
        {"whole over an existing file", 3720, 3720, true, true},
        {"no length declared", 93, std::nullopt, false, true},
        {"an empty file", 0, 0, false, true},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        platformWindow().errors.clear();
        auto chosen = files.path() / "notes.txt";
        // All rows save to the same name, so what an earlier row placed has to go before this one
        // sets up its own starting state.
        std::filesystem::remove(chosen);
        if (row.existing)
            files.write("notes.txt", "the user's own notes");
        auto reply = chatSave("notes.txt");
        auto download = start(blobURL());
        auto decision = decide(*download, "notes.txt");
        fakeSavePanel().answer(chosen);
        auto staging = decision->destination->parent_path();
        write(decision, std::string(std::size_t(row.received), 'x'));
        // The counts are what the engine reports, set apart from the bytes written above; the
        // window compares them when the download finishes.
        download->received = row.received;
        download->declared = row.declared;
        finish(*download);
        EXPECT_FALSE(std::filesystem::exists(staging));
        EXPECT_EQ(download->delegate, nullptr);
        if (row.placed) {
            EXPECT_EQ(readAll(chosen), std::string(std::size_t(row.received), 'x'));
            EXPECT_TRUE(platformWindow().errors.empty());
            EXPECT_EQ(reply->value, json(true));
            continue;
        }
        // The user's file survives because the short download reached only the staging folder,
        // which is dropped without the move into place.
        EXPECT_EQ(readAll(chosen), row.existing ? "the user's own notes" : "<missing>");
        ASSERT_EQ(platformWindow().errors.size(), 1u);
        EXPECT_EQ(platformWindow().errors[0].description, WorkspaceDownload::incompleteText);
        EXPECT_EQ(reply->error, WorkspaceDownload::incompleteText) << "the page learns why";
        EXPECT_TRUE(hiddenEntries(files.path()).empty());
    }
}

// An open download that ends short is not handed to an application, and its folder goes.
TEST_F(DownloadsTest, AnOpenDownloadEndingShortOpensNothing)
{
    // With an application ready for PDFs, an empty list of opened files can only come from the
    // download being short.
    fakeDocumentApplications().defaults[".pdf"] = desktopApplication("org.example.Viewer.desktop");
    auto download = start(blobURL());
    auto decision = decide(*download, std::string("PelmirOpen-") + blobID + "--report.pdf");
    write(decision, "%PDF");
    download->received = 4;
    download->declared = 2048;
    finish(*download);
    EXPECT_TRUE(fakeDocumentApplications().opened.empty());
    EXPECT_FALSE(std::filesystem::exists(decision->destination->parent_path()));
    ASSERT_EQ(platformWindow().errors.size(), 1u);
    EXPECT_EQ(platformWindow().errors[0].description, WorkspaceDownload::incompleteText);
}

// Names longer than a file name may be are cut where they are proposed: in the save sheet, and as an open
// download's file, which keeps the extension its application is chosen by.
TEST_F(DownloadsTest, SuggestedNamesAreCutToAFileNameKeepingTheirExtension)
{
    auto longName = std::string(300, 'a') + ".pdf";
    auto download = start("https://workspace.pelmir.test/__download");
    decide(*download, longName);
    ASSERT_EQ(fakeSavePanel().shown.size(), 1u);
    EXPECT_EQ(fakeSavePanel().shown[0].options.nameFieldStringValue, std::string(251, 'a') + ".pdf");
    // Closes the first panel without a choice, so the download that follows does not meet one
    // still waiting.
    fakeSavePanel().answer(std::nullopt);

    fakeDocumentApplications().defaults[".pdf"] = desktopApplication("org.example.Viewer.desktop");
    auto open = start(blobURL());
    // The prefix is 49 bytes long and is taken off before the name is cut. Cut first, the whole
    // text would keep just 202 of the letters instead of the 251 expected below.
    auto decision = decide(*open, std::string("PelmirOpen-") + blobID + "--" + longName);
    ASSERT_TRUE(decision->destination);
    EXPECT_EQ(decision->destination->filename(), std::string(251, 'a') + ".pdf");
    write(decision, "%PDF");
    // emplace returns the stored value, so both counts become 4, the size of "%PDF", and the
    // download counts as whole.
    open->received = open->declared.emplace(4);
    finish(*open);
    ASSERT_EQ(fakeDocumentApplications().opened.size(), 1u);
    EXPECT_EQ(fakeDocumentApplications().opened[0].first, *decision->destination);
}

TEST_F(DownloadsTest, AChatSaveStartsInTheDownloadsFolderAndIsRememberedWhenItEnds)
{
    // The folder is only proposed to the panel and compared as a path, so it need not exist.
    fakeSavePanel().downloads = files.path() / "Downloads";
    auto reply = chatSave("notes.txt");
    auto download = start(blobURL());
    auto decision = decide(*download, "notes.txt");
    ASSERT_EQ(fakeSavePanel().shown.size(), 1u);
    EXPECT_EQ(fakeSavePanel().shown[0].options.directoryURL, files.path() / "Downloads");
    auto chosen = files.path() / "kept.txt";
    fakeSavePanel().answer(chosen);
    write(decision, "chat bytes");
    // Choosing a place does not answer the page yet. The reply waits for the file to be in place,
    // since the download can still fail after this point.
    EXPECT_EQ(reply->answers, 0);
    finish(*download);
    EXPECT_EQ(reply->answers, 1);
    EXPECT_EQ(reply->value, json(true));
    EXPECT_EQ(readAll(chosen), "chat bytes");
    // The chosen path is stored under the page's host and the attachment's id, which is how the
    // later "exists" request finds the file again.
    EXPECT_EQ(Defaults::string("chat-download.workspace.pelmir.test." + attachmentID + ".path"), chosen.string());
    EXPECT_EQ(request({{"method", "exists"}, {"id", attachmentID}})->value, json(true));
}

TEST_F(DownloadsTest, ADesktopWithoutADownloadsFolderLeavesTheChatSavePanelWhereItStarts)
{
    auto reply = chatSave("notes.txt");
    auto download = start(blobURL());
    decide(*download, "notes.txt");
    ASSERT_EQ(fakeSavePanel().shown.size(), 1u);
    EXPECT_FALSE(fakeSavePanel().shown[0].options.directoryURL);
    fakeSavePanel().answer(std::nullopt);
}

TEST_F(DownloadsTest, CancellingThePanelAnswersAChatSaveFalseAndAPlainDownloadNobody)
{
    auto reply = chatSave("notes.txt");
    auto chat = start(blobURL());
    auto chatDecision = decide(*chat, "notes.txt");
    fakeSavePanel().answer(std::nullopt);
    EXPECT_EQ(chatDecision->answers, 1);
    EXPECT_FALSE(chatDecision->destination);
    EXPECT_EQ(reply->answers, 1);
    EXPECT_EQ(reply->value, json(false));
    // Cancelling is an ordinary answer, false, and not an error, so the page can tell it from a
    // save that failed.
    EXPECT_FALSE(reply->error);
    // The engine then reports the cancelled download: silently, and the page is not answered twice.
    fail(*chat, Error {"WebKitDownloadError", -999, "Download was cancelled by user"});
    EXPECT_EQ(reply->answers, 1);

    auto plain = start("https://workspace.pelmir.test/__download?name=a.bin");
    auto plainDecision = decide(*plain, "a.bin");
    fakeSavePanel().answer(std::nullopt);
    EXPECT_FALSE(plainDecision->destination);
    fail(*plain, Error {"WebKitDownloadError", -999, "Download was cancelled by user"});
    EXPECT_TRUE(platformWindow().errors.empty());
}

TEST_F(DownloadsTest, AFailedDownloadRemovesItsStagingFolderAndAlertsUnlessCancelled)
{
    struct Case {
        const char* name;
        int code;
        bool alert;
    };
    // The code decides about the alert alone: -999 is the user's own doing and stays silent, the
    // others are shown. The page gets the error's text in each of the three rows.
    const Case cases[] = {{"cancelled", -999, false}, {"network", 499, true}, {"destination", 401, true}};
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        platformWindow().errors.clear();
        auto reply = chatSave("notes.txt");
        auto download = start(blobURL());
        auto decision = decide(*download, "notes.txt");
        fakeSavePanel().answer(files.path() / "notes.txt");
        auto staging = decision->destination->parent_path();
        write(decision, "partial");
        fail(*download, Error {"WebKitDownloadError", row.code, row.name});
        EXPECT_FALSE(std::filesystem::exists(staging));
        // The panel was confirmed for this name, but the partial bytes were written to the staging
        // folder, so nothing incomplete appears where the user chose.
        EXPECT_FALSE(std::filesystem::exists(files.path() / "notes.txt"));
        EXPECT_EQ(platformWindow().errors.size(), row.alert ? 1u : 0u);
        EXPECT_EQ(reply->error, row.name) << "the page learns why";
        EXPECT_EQ(download->delegate, nullptr);
    }
}

TEST_F(DownloadsTest, AStagingFolderThatCannotBeMadeFailsTheChatSaveNamingOnlyTheFolder)
{
    files.write("a-file", "x");
    // Mode 0555 can be listed and entered but takes no new entries, so making a staging folder in
    // it fails with "Permission denied".
    std::filesystem::create_directory(files.path() / "closed");
    ::chmod((files.path() / "closed").c_str(), 0555);
    struct Case {
        const char* name;
        std::filesystem::path chosen;
        const char* error;
    };
    const Case cases[] = {
        {"a folder that does not exist", files.path() / "no-such-folder" / "notes.txt",
            "“no-such-folder”: No such file or directory"},
        {"a file where the folder should be", files.path() / "a-file" / "notes.txt", "“a-file”: Not a directory"},
        {"a folder closed to writing", files.path() / "closed" / "notes.txt", "“closed”: Permission denied"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Skipped before any request is made, so no reply or panel is left open for the next row.
        if (std::string_view(row.name) == "a folder closed to writing" && ::geteuid() == 0)
            continue; // nothing is closed to root
        platformWindow().errors.clear();
        auto reply = chatSave("notes.txt");
        auto download = start(blobURL());
        auto decision = decide(*download, "notes.txt");
        // The staging folder is made as soon as the panel is answered, so the failure comes here,
        // before the engine writes a byte. Its decision is still answered, with no destination,
        // because the engine is waiting for it.
        fakeSavePanel().answer(row.chosen);
        EXPECT_EQ(decision->answers, 1);
        EXPECT_FALSE(decision->destination);
        EXPECT_EQ(reply->answers, 1);
        EXPECT_EQ(reply->error, row.error) << "the page learns nothing of where the user's folders are";
        EXPECT_EQ(platformWindow().errors.size(), 1u);
        // The engine's own report of the refused download, which ends it before the next row
        // begins.
        fail(*download, Error {"WebKitDownloadError", -999, "Download was cancelled by user"});
    }
}

TEST_F(DownloadsTest, APanelConfirmedAfterItsDownloadFailedMakesNothing)
{
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> chosen;
    };
    const Case cases[] = {
        {"a new file", files.path() / "notes.txt"},
        {"a folder that does not exist", files.path() / "no-such-folder" / "notes.txt"},
        {"cancelled", std::nullopt},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        platformWindow().errors.clear();
        auto reply = chatSave("notes.txt");
        auto download = start(blobURL());
        auto decision = decide(*download, "notes.txt");
        // The order is the point: the download fails while its panel is still open, and the user
        // answers a moment later.
        fail(*download, Error {"WebKitDownloadError", 499, "Network error"});
        // Whatever is chosen ends alike. The folder that does not exist would raise a second alert
        // if a staging folder were still attempted, so a single alert shows that it is not.
        fakeSavePanel().answer(row.chosen);
        EXPECT_EQ(decision->answers, 1);
        EXPECT_FALSE(decision->destination);
        EXPECT_TRUE(hiddenEntries(files.path()).empty()) << "no staging folder";
        EXPECT_EQ(download->delegate, nullptr);
        EXPECT_EQ(reply->answers, 1);
        EXPECT_EQ(reply->error, "Network error");
        EXPECT_EQ(platformWindow().errors.size(), 1u) << "the failure's alert alone";
    }
}

TEST_F(DownloadsTest, AFileThatCannotBeMovedIntoPlaceFailsTheSaveAndLeavesNothingBehind)
{
    auto reply = chatSave("notes.txt");
    auto download = start(blobURL());
    auto decision = decide(*download, "notes.txt");
    auto chosen = files.path() / "a-folder";
    fakeSavePanel().answer(chosen);
    // The folder is made after the panel was answered, so the place was free when staging began
    // and the obstacle is met only at the final move. Renaming a file onto a directory fails with
    // EISDIR, the text expected below.
    std::filesystem::create_directory(chosen);
    std::ofstream(chosen / "inside") << "x"; // a folder in the way, not empty
    write(decision, "bytes");
    finish(*download);
    EXPECT_EQ(reply->error, "“a-folder”: Is a directory");
    EXPECT_EQ(platformWindow().errors.size(), 1u);
    EXPECT_TRUE(hiddenEntries(files.path()).empty());
    EXPECT_FALSE(Defaults::string("chat-download.workspace.pelmir.test." + attachmentID));
}

TEST_F(DownloadsTest, TheFolderTheEngineWritesIntoGoesHoweverTheDownloadEnds)
{
    fakeDocumentApplications().defaults[".pdf"] = desktopApplication("org.example.Viewer.desktop");
    enum class End { Finished, Failed, Cancelled, WindowClosed };
    struct Case {
        const char* name;
        bool opens;
        End end;
        // Whether the folder is still there after the end. Of all the endings just one keeps it:
        // an open download that finished, whose application still has to read the file.
        bool kept;
    };
    const Case cases[] = {
        {"open download finished: kept for its application", true, End::Finished, true},
        {"open download failed", true, End::Failed, false},
        {"open download cancelled", true, End::Cancelled, false},
        {"saved", false, End::Finished, false},
        {"save failed", false, End::Failed, false},
        {"save cancelled", false, End::Cancelled, false},
        // Last: the window goes, and with it every download still running.
        {"open download, window closed", true, End::WindowClosed, false},
        {"save, window closed", false, End::WindowClosed, false},
    };
    // The window can be closed only once, so these downloads are left running together and checked
    // after the loop.
    std::vector<std::pair<std::shared_ptr<FakeDownload>, std::filesystem::path>> abandoned;
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh id for each row keeps blob addresses, open folders and saved files apart, so no
        // row finds what another left behind.
        auto id = Uuid::random();
        auto blob = blobURL("workspace.pelmir.test", id);
        // Only a save has a page waiting for a reply; for an open download the pointer stays null
        // and the count below is not checked.
        auto reply = row.opens ? nullptr : request({{"method", "save"}, {"id", attachmentID}, {"name", "a.pdf"}, {"url", blob}});
        auto download = start(blob);
        auto decision = decide(*download, row.opens ? "PelmirOpen-" + id + "--a.pdf" : std::string("a.pdf"));
        if (!row.opens)
            fakeSavePanel().answer(files.path() / (id + ".pdf"));
        ASSERT_TRUE(decision->destination);
        auto folder = decision->destination->parent_path();
        write(decision, "bytes");
        if (row.end == End::Finished)
            finish(*download);
        else if (row.end == End::Failed)
            fail(*download, Error {"WebKitDownloadError", 499, "Network error"});
        else if (row.end == End::Cancelled)
            fail(*download, Error {"WebKitDownloadError", cancelledLoadingCode, "Download was cancelled by user"});
        if (row.end == End::WindowClosed) {
            abandoned.emplace_back(download, folder);
            continue;
        }
        EXPECT_EQ(std::filesystem::exists(folder), row.kept);
        EXPECT_EQ(download->delegate, nullptr);
        if (reply) {
            EXPECT_EQ(reply->answers, 1);
        }
    }
    // Destroying the window has to cancel each running download and remove its folder without
    // waiting for the engine's report.
    window.reset();
    for (auto& [download, folder] : abandoned) {
        EXPECT_EQ(download->cancels, 1);
        EXPECT_FALSE(std::filesystem::exists(folder));
        // The engine may still write into the folder until it reports the end: the folder goes again then.
        std::filesystem::create_directories(folder);
        // This late report can remove the folder again only because something still listens to the
        // download after the window is gone; the delegate is let go once the end has been
        // reported.
        fail(*download, Error {"WebKitDownloadError", cancelledLoadingCode, "cancelled"});
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_EQ(download->delegate, nullptr);
    }
    EXPECT_TRUE(hiddenEntries(files.path()).empty()) << "no staging folder left beside the saved files";
}

TEST_F(DownloadsTest, ClosingTheWindowEndsItsDownloadsAndAnswersThePage)
{
    auto reply = chatSave("notes.txt");
    auto saving = start(blobURL());
    // This save never gets past its panel, so it has no folder to look after. That is why its
    // delegate is gone right after the close, while the open download below keeps one until the
    // engine reports the end.
    auto decision = decide(*saving, "notes.txt");
    auto opening = start(blobURL("workspace.pelmir.test", "9B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    auto opened = decide(*opening, "PelmirOpen-9B4E28BA-2FA1-11D2-883F-0016D3CCA427--a.txt");
    ASSERT_TRUE(opened->destination);
    window.reset();
    EXPECT_EQ(saving->cancels, 1);
    EXPECT_EQ(opening->cancels, 1);
    EXPECT_EQ(saving->delegate, nullptr);
    EXPECT_EQ(reply->answers, 1);
    EXPECT_FALSE(std::filesystem::exists(opened->destination->parent_path()));
    // The engine may still write into the folder until it reports the end: the folder goes again then.
    ASSERT_NE(opening->delegate, nullptr);
    std::filesystem::create_directories(opened->destination->parent_path());
    opening->delegate->downloadDidFail(*opening, Error {"WebKitDownloadError", -999, "cancelled"});
    EXPECT_FALSE(std::filesystem::exists(opened->destination->parent_path()));
    EXPECT_EQ(opening->delegate, nullptr);
    // The panel the user still sees answers into nothing: the download is told to stop.
    fakeSavePanel().answer(files.path() / "late.txt");
    // Still one answer in total: the late choice neither answers the engine again nor gives it a
    // destination, although a file was picked.
    EXPECT_EQ(decision->answers, 1);
    EXPECT_FALSE(decision->destination);
}

} // namespace
