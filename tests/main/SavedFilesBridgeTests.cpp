// The "pelmirSavedFiles" channel: who may use it, which ids count, and what each request does.

#include "main/FilesTestSupport.h"
#include "main/SavedFilesBridge.h"
#include "platform/Bookmarks.h"
#include "platform/Defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using json = nlohmann::json;

// The count is in pieces, not bytes: a full-width digit takes three bytes in UTF-8, so 64 of them
// make a string of 192 bytes. A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The bookmark of a remembered file is stored under this key and its path under the same key plus
// ".path". The host is part of the key, so a test that asks as another host does not find these
// records.
std::string recordKey(const std::string& id = attachmentID) { return "chat-download.workspace.pelmir.test." + id; }

TEST(SavedFilesBridgeIDs, SixtyFourHexadecimalDigitsAsTheUserSeesThem)
{
    struct Case {
        const char* name;
        std::string id;
        bool valid;
    };
    // Length is counted in characters as displayed, so 32 + 16 + 16 full-width digits pass
    // although they fill 192 bytes. A combining mark joins the character before it: 64 letters and
    // a mark are still 64 characters, but the last one is no longer a digit. The NUL is added as a
    // counted string because a plain literal would end before it. The broken UTF-8 row holds only
    // the first two bytes of a three-byte character.
    const Case cases[] = {
        {"lower case", std::string(64, 'a'), true},
        {"upper case and digits", repeat("0123456789ABCDEF", 4), true},
        {"full-width digits count", repeat("０", 32) + repeat("ｆ", 16) + repeat("Ｆ", 16), true},
        {"mixed widths", repeat("a", 63) + "９", true},
        {"63 digits", std::string(63, 'a'), false},
        {"65 digits", std::string(65, 'a'), false},
        {"a letter past f", std::string(63, 'a') + "g", false},
        {"a full-width letter past f", std::string(63, 'a') + "Ｇ", false},
        {"a combining mark makes the last digit no digit", std::string(64, 'a') + "\xCC\x81", false},
        {"63 digits and a digit with a mark", std::string(63, 'a') + "e\xCC\x81", false},
        {"a space", std::string(63, 'a') + " ", false},
        {"a NUL", std::string(63, 'a') + std::string(1, '\0'), false},
        {"Arabic-Indic digits are not hexadecimal", std::string(63, 'a') + "\xD9\xA3", false},
        {"broken UTF-8", std::string(63, 'a') + "\xEF\xBC", false},
        {"empty", "", false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SavedFilesBridge::isValidID(row.id), row.valid);
    }
}

TEST(SavedFilesBridgeScript, TheAnchorClickTakesItsValuesAsArguments)
{
    std::string script = SavedFilesBridge::anchorClickScript;
    // Size and line count pin the script's text, so a change to the script has to be made here as
    // well. The name and URL are not part of that text; the save test below checks that they
    // travel separately as arguments.
    EXPECT_EQ(script.size(), 174u);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 4);
}

class SavedFilesTest : public WindowFilesTest { };

TEST_F(SavedFilesTest, TheBridgeRefusesWhatItCannotTrustAndPassesTheRestToTheWindow)
{
    // The handler is fetched from the web view's own configuration, so this also shows that making
    // the window registers the bridge under that channel name.
    auto& bridge = *web().configuration().userContentController->handler("pelmirSavedFiles");
    ASSERT_TRUE(dynamic_cast<SavedFilesBridge*>(&bridge));
    FrameInfo trusted {true, Url::parse(workspacePage), SecurityOrigin {"https", "workspace.pelmir.test", 0}};
    struct Case {
        const char* name;
        ScriptMessage message;
        std::optional<std::string> error;
        std::optional<json> value;
    };
    json exists = {{"method", "exists"}, {"id", attachmentID}};
    // Only the main-frame flag differs from the accepted sender, so the refusal of this row can
    // have no other cause.
    FrameInfo subframe = trusted;
    subframe.isMainFrame = false;
    // The accepted row gets false rather than an error because no record exists for the id. The
    // array row wraps a request that would otherwise be valid, so it is the outer type that is
    // refused.
    Case cases[] = {
        {"trusted", {"pelmirSavedFiles", exists, trusted, &web()}, std::nullopt, json(false)},
        {"subframe", {"pelmirSavedFiles", exists, subframe, &web()}, "Untrusted file request", std::nullopt},
        {"body is no dictionary", {"pelmirSavedFiles", json::array({exists}), trusted, &web()},
            "Untrusted file request", std::nullopt},
        {"body is text", {"pelmirSavedFiles", "exists", trusted, &web()}, "Untrusted file request", std::nullopt},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row needs a fresh Reply, since the count of answers must come to exactly one for
        // that row alone.
        auto reply = std::make_shared<Reply>();
        bridge.didReceiveScriptMessage(row.message, recordInto(reply));
        EXPECT_EQ(reply->answers, 1);
        EXPECT_EQ(reply->error, row.error);
        EXPECT_EQ(reply->value, row.value);
    }
    // A bridge no window made has nowhere to carry a request out: it trusts nobody.
    SavedFilesBridge alone;
    auto reply = std::make_shared<Reply>();
    alone.didReceiveScriptMessage({"pelmirSavedFiles", exists, trusted, &web()}, recordInto(reply));
    EXPECT_EQ(reply->answers, 1);
    EXPECT_EQ(reply->error, "Untrusted file request");
    // Nor does one whose files went with their window, though the engine still holds the bridge.
    auto files = std::make_shared<SavedFiles>(web(), platformWindow(), [](const Url&) { return true; });
    // The first argument always says yes here, so whether the files still exist is the only thing
    // that changes between the two questions below.
    SavedFilesBridge bridged([] { return true; }, files);
    auto ask = [&] {
        auto answer = std::make_shared<Reply>();
        bridged.didReceiveScriptMessage({"pelmirSavedFiles", exists, trusted, &web()}, recordInto(answer));
        EXPECT_EQ(answer->answers, 1);
        return answer;
    };
    EXPECT_EQ(ask()->value, json(false)) << "while the files are there";
    // Dropping this pointer has to be enough to end the files. A bridge that kept them alive
    // through an owning pointer would still answer false below instead of refusing.
    files.reset();
    EXPECT_EQ(ask()->error, "Untrusted file request");
}

TEST_F(SavedFilesTest, TheIdIsCheckedBeforeAnythingElseAndUnknownMethodsAreRefused)
{
    struct Case {
        const char* name;
        json body;
        std::optional<std::string> error;
        std::optional<json> value;
    };
    // The empty body lacks both id and method yet reports the id, which shows the order of the
    // checks. In the same way the short id with "save" reports "Invalid download" and not the
    // missing name or URL, and the long id with "rememberOriginal" gets an error where that method
    // would otherwise answer false. The rows for unknown methods carry a valid id so that they get
    // past the first check.
    const Case cases[] = {
        {"empty body", json::object(), "Invalid download", std::nullopt},
        {"no id", {{"method", "exists"}}, "Invalid download", std::nullopt},
        {"id not text", {{"method", "exists"}, {"id", 12}}, "Invalid download", std::nullopt},
        {"short id, save", {{"method", "save"}, {"id", std::string(63, 'a')}}, "Invalid download", std::nullopt},
        {"long id, remember", {{"method", "rememberOriginal"}, {"id", std::string(65, 'a')}}, "Invalid download",
            std::nullopt},
        {"letter past f, open", {{"method", "open"}, {"id", std::string(63, 'a') + "x"}}, "Invalid download",
            std::nullopt},
        {"upper-case id", {{"method", "exists"}, {"id", std::string(64, 'F')}}, std::nullopt, json(false)},
        {"exists without record", {{"method", "exists"}, {"id", attachmentID}}, std::nullopt, json(false)},
        {"open without record", {{"method", "open"}, {"id", attachmentID}}, "File unavailable", std::nullopt},
        {"another method", {{"method", "delete"}, {"id", attachmentID}}, "Unknown file action", std::nullopt},
        {"method not text", {{"method", 3}, {"id", attachmentID}}, "Unknown file action", std::nullopt},
        {"no method", {{"id", attachmentID}}, "Unknown file action", std::nullopt},
        {"method in another case", {{"method", "Exists"}, {"id", attachmentID}}, "Unknown file action", std::nullopt},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto reply = request(row.body);
        EXPECT_EQ(reply->answers, 1);
        EXPECT_EQ(reply->error, row.error);
        EXPECT_EQ(reply->value, row.value);
    }
    // The one save among the rows was refused for its id, so no script may have reached the page.
    EXPECT_TRUE(web().asyncCalls.empty());
}

TEST_F(SavedFilesTest, SaveChecksTheNameAndTheBlobBeforeClickingTheAnchor)
{
    std::string blob = std::string("blob:https://workspace.pelmir.test/") + blobID;
    struct Case {
        const char* name;
        json body;
        bool accepted;
    };
    // Name and URL are taken as json rather than strings so that a row can pass a number where
    // text is expected.
    auto save = [](json name, json url) {
        return json {{"method", "save"}, {"id", attachmentID}, {"name", name}, {"url", url}};
    };
    // The limit on names is 200 bytes, not characters: 100 times "é" at two bytes each just fits,
    // and one more "x" makes 201. The URL must have https and exactly the page's host inside the
    // blob, and must end in a UUID in either case with nothing after it.
    const Case cases[] = {
        {"plain", save("report.pdf", blob), true},
        {"200 bytes of UTF-8", save(repeat("é", 100), blob), true},
        {"201 bytes", save(repeat("é", 100) + "x", blob), false},
        {"empty name", save("", blob), false},
        {"a slash", save("../report.pdf", blob), false},
        {"name not text", save(5, blob), false},
        {"no url", {{"method", "save"}, {"id", attachmentID}, {"name", "a.txt"}}, false},
        {"another host's blob", save("a.txt", std::string("blob:https://www.pelmir.test/") + blobID), false},
        {"a host that merely starts the same", save("a.txt", std::string("blob:https://workspace.pelmir.test.evil/") + blobID), false},
        {"an http blob", save("a.txt", std::string("blob:http://workspace.pelmir.test/") + blobID), false},
        {"not a blob", save("a.txt", std::string("https://workspace.pelmir.test/") + blobID), false},
        {"last segment no UUID", save("a.txt", "blob:https://workspace.pelmir.test/report"), false},
        {"upper-case UUID", save("a.txt", std::string("blob:https://workspace.pelmir.test/") + "1B4E28BA-2FA1-11D2-883F-0016D3CCA427"), true},
        {"a query after the UUID", save("a.txt", blob + "?x=1"), false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Calls left by the row before would spoil both the count of one and the check for none.
        web().asyncCalls.clear();
        auto reply = request(row.body);
        if (row.accepted) {
            EXPECT_EQ(reply->answers, 0) << "answered only when the download ends";
            ASSERT_EQ(web().asyncCalls.size(), 1u);
            EXPECT_EQ(web().asyncCalls[0].first, SavedFilesBridge::anchorClickScript);
            // Both values must arrive exactly as the page sent them, under the names the script
            // reads.
            EXPECT_EQ(web().asyncCalls[0].second, (json {{"url", row.body["url"]}, {"name", row.body["name"]}}));
            // The download the click starts answers it.
            auto download = startDownload(row.body["url"].get<std::string>());
            // Ending the download also clears the pending save. Without this the next accepted
            // row, which uses the same blob, would be refused as a second save.
            fail(*download, Error {"WebKitDownloadError", 499, "Network error"});
            EXPECT_EQ(reply->answers, 1);
            EXPECT_EQ(reply->error, "Network error");
        } else {
            EXPECT_EQ(reply->error, "Invalid download source");
            EXPECT_TRUE(web().asyncCalls.empty());
        }
    }
}

TEST_F(SavedFilesTest, ASecondSaveOfTheSameBlobIsRefusedAndTheFirstStillGetsItsAnswer)
{
    // The repeated requests share both the id and the blob, so this test does not tell which of
    // the two makes the second one fail.
    json body = {{"method", "save"}, {"id", attachmentID}, {"name", "a.txt"},
        {"url", std::string("blob:https://workspace.pelmir.test/") + blobID}};
    auto first = request(body);
    auto second = request(body);
    EXPECT_EQ(second->error, "Invalid download source");
    EXPECT_EQ(first->answers, 0);
    // Its download has taken it and shows the save panel: still one save at a time.
    auto download = startDownload(body["url"].get<std::string>());
    // The callback ignores the chosen destination, because only the reply to the page matters
    // here. The call is needed to bring up the save panel that is answered below.
    download->delegate->decideDestination(*download, NavigationResponse {}, "a.txt",
        Once<std::optional<std::filesystem::path>>([](std::optional<std::filesystem::path>) { }));
    EXPECT_EQ(request(body)->error, "Invalid download source");
    // No path means the user closed the panel without choosing. The page is told false, not an
    // error.
    fakeSavePanel().answer(std::nullopt);
    EXPECT_EQ(first->answers, 1);
    EXPECT_EQ(first->value, json(false));
    // The cancelled download still reports its end after the panel has already settled the save,
    // so a second answer has to be prevented.
    fail(*download, Error {"WebKitDownloadError", cancelledLoadingCode, "cancelled"});
    EXPECT_EQ(first->answers, 1) << "the end of the same download finds no save";
    auto again = request(body);
    EXPECT_EQ(again->answers, 0) << "once answered, the attachment may be saved again";
}

TEST_F(SavedFilesTest, AFailedAnchorScriptFailsTheSaveWithItsDescription)
{
    // The failure is queued before the request, since the request itself runs the script and its
    // answer is expected as soon as it returns.
    web().asyncResults.push_back(failWith(Error {"WebKitJavascriptError", 699, "document.body is null"}));
    auto reply = request({{"method", "save"}, {"id", attachmentID}, {"name", "a.txt"},
        {"url", std::string("blob:https://workspace.pelmir.test/") + blobID}});
    EXPECT_EQ(reply->answers, 1);
    EXPECT_EQ(reply->error, "document.body is null");
    auto download = startDownload(std::string("blob:https://workspace.pelmir.test/") + blobID);
    fail(*download, Error {"WebKitDownloadError", 499, "Network error"});
    EXPECT_EQ(reply->answers, 1) << "nothing is left for a download to answer";
}

TEST_F(SavedFilesTest, RememberOriginalNeedsExactlyOnePickedFileOfThatNameSizeAndTime)
{
    // The first two files share name and length (five bytes) and differ only in folder and
    // content, so name, size and time cannot tell them apart. The third differs in name and
    // length.
    auto picked = files.write("one/report.pdf", "12345");
    auto twin = files.write("two/report.pdf", "abcde");
    auto other = files.write("one/other.pdf", "xyz");
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> selected;
        json body;
        bool remembered;
    };
    // A null leaves the field out altogether, which is how the rows for missing values are built.
    auto ask = [](json name, json size, json modified) {
        json body = {{"method", "rememberOriginal"}, {"id", attachmentID}};
        if (!name.is_null())
            body["name"] = name;
        if (!size.is_null())
            body["size"] = size;
        if (!modified.is_null())
            body["modified"] = modified;
        return body;
    };
    // The three files were last changed at the same time, to the millisecond.
    const double time = 1'700'000'000'123.0;
    // The first entry is the access time and the second the modification time. 1,700,000,000
    // seconds and 123,000,000 nanoseconds give the 1,700,000,000,123 milliseconds above.
    const timespec times[2] = {{1'700'000'000, 123'000'000}, {1'700'000'000, 123'000'000}};
    for (auto& file : {picked, twin, other})
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto entry = picked, otherEntry = other;
    // Times must lie less than 2 ms apart: 1.9 either way matches, 2.0 does not. Doubles of this
    // magnitude are still spaced far below a millisecond, so the tenths survive the addition. Size
    // must be a whole number, so 5.0 counts as 5 but 5.5, text and a Boolean do not. One file
    // picked twice is still one match, while two matching files in different folders are ambiguous
    // and neither is remembered.
    const Case cases[] = {
        {"exact", {entry}, ask("report.pdf", 5, time), true},
        {"1.9 ms apart", {entry}, ask("report.pdf", 5, time + 1.9), true},
        {"1.9 ms the other way", {entry}, ask("report.pdf", 5, time - 1.9), true},
        {"2.0 ms apart", {entry}, ask("report.pdf", 5, time + 2.0), false},
        {"size differs", {entry}, ask("report.pdf", 6, time), false},
        {"name differs", {entry}, ask("report.PDF", 5, time), false},
        {"nothing picked", {}, ask("report.pdf", 5, time), false},
        {"among others", {otherEntry, entry, otherEntry}, ask("report.pdf", 5, time), true},
        {"the same file picked twice", {entry, entry}, ask("report.pdf", 5, time), true},
        {"two files alike in different folders", {entry, twin}, ask("report.pdf", 5, time), false},
        {"size as a whole floating-point number", {entry}, ask("report.pdf", 5.0, time), true},
        {"size with a fraction", {entry}, ask("report.pdf", 5.5, time), false},
        {"size as text", {entry}, ask("report.pdf", "5", time), false},
        {"size missing", {entry}, ask("report.pdf", nullptr, time), false},
        {"name missing", {entry}, ask(nullptr, 5, time), false},
        {"modified missing", {entry}, ask("report.pdf", 5, nullptr), false},
        {"modified as text", {entry}, ask("report.pdf", 5, "1700000000123"), false},
        {"size as a Boolean", {entry}, ask("report.pdf", true, time), false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A row that succeeds leaves both entries behind, and the next refused row would then find
        // a record it did not write.
        Defaults::remove(recordKey());
        Defaults::remove(recordKey() + ".path");
        // Each row's picks are a window's first.
        auto saved = std::make_shared<SavedFiles>(web(), platformWindow(), [](const Url&) { return true; });
        std::vector<Url> urls;
        for (auto& file : row.selected)
            urls.push_back(Url::fileURL(file.string()));
        saved->rememberPicked(urls);
        auto reply = std::make_shared<Reply>();
        // This goes straight to the files with the host given by hand, so the bridge's checks on
        // sender and frame play no part.
        saved->request(row.body, "workspace.pelmir.test", recordInto(reply));
        EXPECT_EQ(reply->answers, 1);
        EXPECT_FALSE(reply->error) << "rememberOriginal answers false, never an error";
        EXPECT_EQ(reply->value, json(row.remembered));
        // Path and bookmark are written together or not at all. In the row with several picks the
        // path also shows that the matching file was chosen and not its neighbour.
        EXPECT_EQ(Defaults::string(recordKey() + ".path"),
            row.remembered ? std::optional(picked.string()) : std::nullopt);
        EXPECT_EQ(Defaults::string(recordKey()).has_value(), row.remembered);
    }
}

TEST_F(SavedFilesTest, ARememberedFileExistsUntilItIsMovedOrReplaced)
{
    auto picked = files.write("report.pdf", "12345");
    struct stat info { };
    ASSERT_EQ(::stat(picked.c_str(), &info), 0);
    // Seconds times 1000 plus nanoseconds over a million gives milliseconds with a fraction. The
    // request below sends the value rounded down, which shifts it by less than 1 ms and so stays
    // within the 2 ms allowed.
    double modified = double(info.st_mtim.tv_sec) * 1000 + double(info.st_mtim.tv_nsec) / 1e6;
    // The pick has to come before the request and go to the window's own files, because that is
    // where the request looks for it.
    window->files().rememberPicked({Url::fileURL(picked.string())});
    auto remembered = request({{"method", "rememberOriginal"}, {"id", attachmentID}, {"name", "report.pdf"},
        {"size", 5}, {"modified", std::floor(modified)}});
    ASSERT_EQ(remembered->value, json(true));
    auto exists = [&] { return request({{"method", "exists"}, {"id", attachmentID}})->value; };
    EXPECT_EQ(exists(), json(true));

    // Each host keeps its own records.
    EXPECT_EQ(request({{"method", "exists"}, {"id", attachmentID}}, "www.pelmir.test")->value, json(false));

    auto moved = files.path() / "moved.pdf";
    // A rename keeps the file itself and changes only its path, so what fails now is the match
    // between the record and the place it names.
    std::filesystem::rename(picked, moved);
    EXPECT_EQ(exists(), json(false)) << "moved away";
    EXPECT_EQ(request({{"method", "open"}, {"id", attachmentID}})->error, "File unavailable");
    // Something exists at the stored path again, but a path alone is not enough: the record has to
    // lead to the file that was remembered.
    files.write("report.pdf", "other bytes");
    EXPECT_EQ(exists(), json(false)) << "another file under the same name";
    // This replaces the other file with the original. The answer turns true again, so the failed
    // lookups before it must have left the record in place.
    std::filesystem::rename(moved, picked);
    EXPECT_EQ(exists(), json(true)) << "the same file back in its place";

    // The extra "." leads to the same file but spells the path differently, and the comparison is
    // on the path as stored.
    Defaults::setString(recordKey() + ".path", (files.path() / "." / "report.pdf").string());
    EXPECT_EQ(exists(), json(false)) << "the stored path must name the file as it is found";
    // The correct path is put back first, so that the next refusal can only come from the
    // bookmark.
    Defaults::setString(recordKey() + ".path", picked.string());
    Defaults::setString(recordKey(), "not a bookmark");
    EXPECT_EQ(exists(), json(false)) << "a record that does not resolve";
}

TEST_F(SavedFilesTest, OpenHandsAnAvailableFileToItsApplicationAndAnswersAtOnce)
{
    auto saved = files.write("notes.txt", "hello");
    // The record is written by hand, without a pick. The file has to exist already for a bookmark
    // to be made of it, and both entries are needed for it to count as available.
    Defaults::setString(recordKey(), *Bookmarks::create(saved));
    Defaults::setString(recordKey() + ".path", saved.string());
    // The application is looked up by the file's extension, so this entry has to match the ".txt"
    // of the file above.
    fakeDocumentApplications().defaults[".txt"] = desktopApplication("org.example.Editor.desktop");
    auto reply = request({{"method", "open"}, {"id", attachmentID}});
    EXPECT_EQ(reply->value, json(true));
    ASSERT_EQ(fakeDocumentApplications().opened.size(), 1u);
    EXPECT_EQ(fakeDocumentApplications().opened[0].first, saved);
    EXPECT_TRUE(std::filesystem::exists(saved)) << "a remembered file is never the app's to delete";
}

TEST_F(SavedFilesTest, FullWidthIdsKeepTheirOwnRecords)
{
    // These are 64 full-width letters, a valid id of 192 bytes. The record is stored under the id
    // exactly as sent: if the id were turned into plain ASCII before the lookup, the first
    // question below would find nothing.
    std::string id = repeat("ａ", 64);
    auto saved = files.write("w.txt", "w");
    Defaults::setString(recordKey(id), *Bookmarks::create(saved));
    Defaults::setString(recordKey(id) + ".path", saved.string());
    EXPECT_EQ(request({{"method", "exists"}, {"id", id}})->value, json(true));
    EXPECT_EQ(request({{"method", "exists"}, {"id", attachmentID}})->value, json(false));
}

} // namespace
