/*
 * Drives a ShareViewController through ShareHarness: a test puts a message and fake providers on
 * the sheet, presses Post and turns the main loop until the post is saved or given up. It then
 * reads the outcome from the alerts, the log of loads, the temporary folder and the share stored
 * on disk. A table holds the rules for single attachments and their combinations, while separate
 * tests cover language, retry, cancelling and folder trouble. The last test runs this same binary
 * again in a child process, because it needs a runtime folder too small for the attachment.
 */
#include "ShareHarness.h"

#include "base/FileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace Store = IncomingShareStore;
using Providers = std::vector<std::shared_ptr<ItemProvider>>;
// Boundary rows are built from the store's own limit: a file of maxFile bytes passes and one of
// maxFile + 1 is refused.
constexpr std::int64_t maxFile = Store::maxFile;

// One file as the stored share must describe it. The type is a MIME type that follows the
// extension of the final name, so Holiday.jpeg is image/jpeg even when the handed file was a .png.
struct ExpectedFile {
    std::string name;
    std::string type;
    std::int64_t size;
    // Nothing here means the content is not compared, which spares the 250 MB rows from being read
    // back into memory.
    std::optional<std::string> bytes;
};

// One post and its outcome. The rows fill the fields by position, so a new field or another order
// has to be carried through the whole table.
struct PostCase {
    const char* name;
    std::optional<std::string> message;
    // A function rather than a ready list, because providers need the log and source folder of the
    // harness, and each row gets a new harness.
    std::function<Providers(ShareHarness&)> attachments;
    // The alert's text on failure; nothing when the post succeeds.
    std::optional<std::string> error;
    // The text and the files are compared only when the post succeeds; rows that expect an error
    // leave both empty.
    std::string text;
    std::vector<ExpectedFile> files;
    // The loads in the order they were asked for, checked on success and on failure. An entry
    // names the way of loading and the type requested, which can differ from the type offered: a
    // provider of public.utf8-plain-text is asked for public.text.
    std::vector<std::string> loads;
};

// Its domain and code differ from those of the controller's own errors. The test recognises it by
// its description and then leaves domain and code unchecked.
Error providerError() { return Error {"Provider", 5, "The provider went away."}; }

// The message comes first, then texts and links in attachment order, joined by line feeds:
// "Hello", "a" and "b" give "Hello\na\nb". A missing message adds no piece and so no leading line
// feed, whereas an empty text is a piece and turns "m" into "m\n".
const PostCase postCases[] = {
    {"message and two texts joined by line feeds", "Hello",
        [](ShareHarness& h) { return Providers {h.text("a"), h.text("b")}; }, std::nullopt, "Hello\na\nb", {},
        {"item public.text", "item public.text"}},
    {"message only", "Just words", [](ShareHarness&) { return Providers {}; }, std::nullopt, "Just words", {}, {}},
    {"an empty text still counts as a piece", "m", [](ShareHarness& h) { return Providers {h.text("")}; },
        std::nullopt, "m\n", {}, {"item public.text"}},
    {"a link adds its address", std::nullopt,
        [](ShareHarness& h) { return Providers {h.link("https://workspace.pelmir.test/Docs/a%20b?x=1#top")}; },
        std::nullopt, "https://workspace.pelmir.test/Docs/a%20b?x=1#top", {}, {"item public.url"}},
    {"a link that yields no link adds nothing", "m",
        [](ShareHarness& h) {
            // The answer is neither a link nor an error. The load is still logged, but no piece is
            // added, so the text stays "m" and not "m\n".
            auto item = h.provider({"public.url"});
            item->answerItem("public.url", {OtherItem {}, std::nullopt});
            return Providers {item};
        },
        std::nullopt, "m", {}, {"item public.url"}},
    {"a file link becomes a file", std::nullopt,
        [](ShareHarness& h) { return Providers {h.fileURL(h.sources.write("report.pdf", "%PDF"), "com.adobe.pdf")}; },
        std::nullopt, "", {{"report.pdf", "application/pdf", 4, "%PDF"}}, {"item public.file-url"}},
    {"an image as data only is named from the suggested name and the handed extension", std::nullopt,
        [](ShareHarness& h) { return Providers {h.image("IMG_0001.png", "Holiday")}; }, std::nullopt, "",
        {{"Holiday.png", "image/png", 9, "PNG bytes"}}, {"file public.png"}},
    {"a suggested name keeps its own extension", std::nullopt,
        [](ShareHarness& h) { return Providers {h.image("IMG_0001.png", "Holiday.jpeg")}; }, std::nullopt, "",
        {{"Holiday.jpeg", "image/jpeg", 9, std::nullopt}}, {"file public.png"}},
    {"a suggested name keeps only its last component", std::nullopt,
        [](ShareHarness& h) { return Providers {h.image("x.png", "../trip/day one")}; }, std::nullopt, "",
        {{"day one.png", "image/png", 9, std::nullopt}}, {"file public.png"}},
    {"without a suggested name the handed name stays", std::nullopt,
        [](ShareHarness& h) { return Providers {h.image("handed.png", std::nullopt)}; }, std::nullopt, "",
        {{"handed.png", "image/png", 9, std::nullopt}}, {"file public.png"}},
    {"a suggested name without an extension takes the handed one, even \"..\"", std::nullopt,
        [](ShareHarness& h) { return Providers {h.image("handed.png", "..")}; }, std::nullopt, "",
        {{"...png", "image/png", 9, std::nullopt}}, {"file public.png"}},
    {"a suggested name that names no file gives way to the handed name", std::nullopt,
        [](ShareHarness& h) { return Providers {h.image("handed", "trip/")}; }, std::nullopt, "",
        {{"handed", "application/octet-stream", 9, std::nullopt}}, {"file public.png"}},
    {"a MIME-typed image is data too", std::nullopt,
        [](ShareHarness& h) {
            // The MIME type is requested exactly as offered, through the file loader. The name
            // joins the suggested "Pasted image" with the extension of the handed clip.png.
            auto item = h.provider({"image/png"}, "Pasted image");
            item->answerFile("image/png", {h.sources.write("handed/clip.png", "png"), std::nullopt});
            return Providers {item};
        },
        std::nullopt, "", {{"Pasted image.png", "image/png", 3, "png"}}, {"file image/png"}},
    {"files and texts keep their order", "note",
        [](ShareHarness& h) {
            // Loads follow the attachment order across kinds, but files and texts are gathered
            // apart: a.txt becomes file 1 although a text stands between it and Holiday.png.
            return Providers {h.image("i.png", "Holiday"), h.text("t"), h.fileURL(h.sources.write("a.txt", "aa")),
                h.link("https://example.com/")};
        },
        std::nullopt, "note\nt\nhttps://example.com/",
        {{"Holiday.png", "image/png", 9, std::nullopt}, {"a.txt", "text/plain", 2, "aa"}},
        {"file public.png", "item public.text", "item public.file-url", "item public.url"}},
    {"a file link is preferred over the file's own type", std::nullopt,
        [](ShareHarness& h) {
            // The image type is listed first, so the order of the list does not decide. Both types
            // have an answer with different content, and a wrong choice would show as other bytes.
            // The linked file's own name wins over the suggested "Other".
            auto item = h.provider({"public.png", "public.file-url"}, "Other");
            item->answerItem("public.file-url", {Url::fileURL(h.sources.write("shot.png", "png").string()), std::nullopt});
            item->answerFile("public.png", {h.sources.write("handed/other.png", "other"), std::nullopt});
            return Providers {item};
        },
        std::nullopt, "", {{"shot.png", "image/png", 3, "png"}}, {"item public.file-url"}},
    {"a link is preferred over text", std::nullopt,
        [](ShareHarness& h) {
            // Text is offered first and has an answer of its own, so taking it instead of the link
            // would show in the shared text.
            auto item = h.provider({"public.utf8-plain-text", "public.url"});
            item->answerItem("public.url", {*Url::parse("https://example.com/x"), std::nullopt});
            item->answerItem("public.text", {std::string("https://example.com/x as text"), std::nullopt});
            return Providers {item};
        },
        std::nullopt, "https://example.com/x", {}, {"item public.url"}},
    {"a URI list is a link", std::nullopt,
        [](ShareHarness& h) {
            // The offered type only sorts the item into the links; the load itself asks for
            // public.url.
            auto item = h.provider({"text/uri-list"});
            item->answerItem("public.url", {*Url::parse("https://example.com/list"), std::nullopt});
            return Providers {item};
        },
        std::nullopt, "https://example.com/list", {}, {"item public.url"}},
    {"rich text is text", std::nullopt,
        [](ShareHarness& h) {
            // HTML is loaded as plain text, and the string arrives in the share with its markup
            // untouched.
            auto item = h.provider({"public.html"});
            item->answerItem("public.text", {std::string("<b>x</b>"), std::nullopt});
            return Providers {item};
        },
        std::nullopt, "<b>x</b>", {}, {"item public.text"}},
    {"a file loader ignores an error that comes with a location", std::nullopt,
        [](ShareHarness& h) {
            // The file loader looks for a location first and turns to the error only without one.
            // The text loader works the other way round, as the last row shows.
            auto item = h.provider({"public.file-url"});
            item->answerItem("public.file-url", {Url::fileURL(h.sources.write("ok.txt", "ok").string()), providerError()});
            return Providers {item};
        },
        std::nullopt, "", {{"ok.txt", "text/plain", 2, "ok"}}, {"item public.file-url"}},
    {"two files of 250 MB pass", std::nullopt,
        [](ShareHarness& h) {
            // Both files sit exactly on the limit for one file, and their sum must still be within
            // the limit for the whole share.
            return Providers {h.fileURL(h.sources.writeSized("one.bin", maxFile)),
                h.fileURL(h.sources.writeSized("two.bin", maxFile))};
        },
        std::nullopt, "",
        {{"one.bin", "application/octet-stream", maxFile, std::nullopt},
            {"two.bin", "application/octet-stream", maxFile, std::nullopt}},
        {"item public.file-url", "item public.file-url"}},

    {"a file over 250 MB", std::nullopt,
        [](ShareHarness& h) { return Providers {h.fileURL(h.sources.writeSized("big.bin", maxFile + 1))}; },
        ShareViewController::fileTooLarge, "", {}, {"item public.file-url"}},
    {"three files of 250 MB", std::nullopt,
        [](ShareHarness& h) {
            // No file is too large alone, but three times maxFile exceeds the limit for the sum.
            // The refusal comes only with the third load, so two earlier copies have to be cleared
            // away.
            return Providers {h.fileURL(h.sources.writeSized("one.bin", maxFile)),
                h.fileURL(h.sources.writeSized("two.bin", maxFile)), h.fileURL(h.sources.writeSized("three.bin", maxFile))};
        },
        ShareViewController::filesTooLarge, "", {}, {"item public.file-url", "item public.file-url", "item public.file-url"}},
    {"a folder", std::nullopt,
        [](ShareHarness& h) {
            // The file inside makes the folder exist. A folder is refused with the same text as a
            // file that is too large.
            h.sources.write("folder/inside.txt", "x");
            return Providers {h.fileURL(h.sources.path() / "folder")};
        },
        ShareViewController::fileTooLarge, "", {}, {"item public.file-url"}},
    {"a symbolic link", std::nullopt,
        [](ShareHarness& h) {
            // The target is an ordinary file of one byte that would pass by itself, so the refusal
            // is due to the link: it is not followed.
            auto target = h.sources.write("target.txt", "x");
            std::filesystem::create_symlink(target, h.sources.path() / "link.txt");
            return Providers {h.fileURL(h.sources.path() / "link.txt")};
        },
        ShareViewController::fileTooLarge, "", {}, {"item public.file-url"}},
    {"a failure after a copy removes the copy", "kept?",
        [](ShareHarness& h) {
            // first.txt is good and comes first, so its copy exists by the time the folder fails
            // the post. The check for an empty temporary folder then shows that the copy was
            // removed.
            h.sources.write("folder/inside.txt", "x");
            return Providers {h.fileURL(h.sources.write("first.txt", "first")), h.fileURL(h.sources.path() / "folder")};
        },
        ShareViewController::fileTooLarge, "", {}, {"item public.file-url", "item public.file-url"}},
    {"empty message and no attachments", "", [](ShareHarness&) { return Providers {}; }, Store::tooManyFiles, "", {},
        {}},
    {"content that is no file, link or text", "m",
        [](ShareHarness& h) { return Providers {h.text("before"), h.provider({"com.example.private-thing"})}; },
        ShareViewController::cannotShare, "", {}, {"item public.text"}},
    {"a file link that hands over nothing", std::nullopt,
        [](ShareHarness& h) {
            // The provider answers with neither a value nor an error, so the store's own text for
            // an unavailable file has to stand in.
            auto item = h.provider({"public.file-url"});
            item->answerItem("public.file-url", {std::monostate {}, std::nullopt});
            return Providers {item};
        },
        Store::fileUnavailable, "", {}, {"item public.file-url"}},
    {"a file link to another host", std::nullopt,
        [](ShareHarness& h) {
            // Ignoring the host would leave the local path /etc/hosts, which exists on a usual
            // Linux system and would be shared by mistake.
            auto item = h.provider({"public.file-url"});
            item->answerItem("public.file-url", {*Url::parse("file://elsewhere/etc/hosts"), std::nullopt});
            return Providers {item};
        },
        Store::fileUnavailable, "", {}, {"item public.file-url"}},
    {"a file loader passes the provider's error on", std::nullopt,
        [](ShareHarness& h) {
            // With no location to use, the provider's own description reaches the alert unchanged.
            auto item = h.provider({"public.png"});
            item->answerFile("public.png", {std::nullopt, providerError()});
            return Providers {item};
        },
        providerError().description, "", {}, {"file public.png"}},
    {"a text loader looks at the error first", "m",
        [](ShareHarness& h) {
            // A usable string comes along with the error, yet the error wins and the string is
            // dropped.
            auto item = h.provider({"public.plain-text"});
            item->answerItem("public.text", {std::string("text"), providerError()});
            return Providers {item};
        },
        providerError().description, "", {}, {"item public.text"}},
};

TEST(ShareViewController, PostTurnsAttachmentsIntoOneShare)
{
    for (auto& row : postCases) {
        SCOPED_TRACE(row.name);
        // A new harness for each row gives it an empty container, temporary folder and log, so
        // whatever is found afterwards comes from this row.
        ShareHarness h;
        h.sheet.message = row.message;
        h.attach(row.attachments(h));
        ASSERT_TRUE(h.post());

        EXPECT_EQ(h.log->calls(), row.loads);
        // Attachments are loaded one after another, never side by side. The count is 0 rather than
        // 1 for rows without attachments, hence the comparison with at most 1.
        EXPECT_LE(h.log->mostAtOnce(), 1);
        // Holds for both outcomes: after a success the copies have left the temporary folder,
        // after a failure they are deleted. A folder that was never created also counts as empty,
        // since entries() swallows the error.
        EXPECT_EQ(ShareHarness::entries(h.temporaryDirectory()), std::vector<std::string> {});
        auto stored = ShareHarness::entries(h.shareRoot());

        if (row.error) {
            ASSERT_EQ(h.sheet.alerts.size(), 1u);
            EXPECT_EQ(h.sheet.alerts[0].description, *row.error);
            // Errors made on this side share one domain and code, whatever their text; an error
            // passed on from a provider keeps its own.
            if (h.sheet.alerts[0].description != providerError().description) {
                EXPECT_EQ(h.sheet.alerts[0].domain, "PelmirShare");
                EXPECT_EQ(h.sheet.alerts[0].code, 1);
            }
            EXPECT_EQ(stored, std::vector<std::string> {});
            EXPECT_FALSE(h.controller->saving());
            EXPECT_FALSE(h.controller->saved());
            // The history of the button: disabled by the press, enabled again by the failure.
            EXPECT_EQ(h.sheet.postEnabled, (std::vector<bool> {false, true}));
            EXPECT_EQ(h.sheet.completions, 0);
            EXPECT_EQ(h.opened, std::vector<std::string> {});
            continue;
        }

        EXPECT_EQ(h.sheet.alerts.size(), 0u);
        ASSERT_EQ(stored.size(), 1u);
        // A share is a folder holding share.json and the copied files. readFile is dereferenced at
        // once, so the check above for exactly one stored folder has to come first.
        auto share = Store::decode(*FileSystem::readFile(h.shareRoot() / stored[0] / "share.json"));
        ASSERT_TRUE(share);
        // The folder is named after the id of the share.
        EXPECT_EQ(share->id, stored[0]);
        EXPECT_EQ(share->text, row.text);
        ASSERT_EQ(share->files.size(), row.files.size());
        for (std::size_t i = 0; i < row.files.size(); ++i) {
            SCOPED_TRACE(row.files[i].name);
            EXPECT_EQ(share->files[i], (SharedFile {row.files[i].name, row.files[i].type, row.files[i].size}));
            if (row.files[i].bytes) {
                // On disk a file is called by its index, "0" for the first, and its real name
                // stands only in share.json. Names from providers therefore cannot clash or form
                // paths here.
                EXPECT_EQ(FileSystem::readFile(h.shareRoot() / stored[0] / std::to_string(i)), *row.files[i].bytes);
            }
        }
        // saving() stays true after a success and turns false only on failure. That is why the
        // wait in post() has to ask for saved() as well.
        EXPECT_TRUE(h.controller->saving());
        EXPECT_TRUE(h.controller->saved());
        EXPECT_EQ(h.sheet.postEnabled, std::vector<bool> {false});
        EXPECT_EQ(h.sheet.completions, 1);
        EXPECT_EQ(h.opened, std::vector<std::string> {"pelmir://app/Chat?incomingShare=1"});
    }
}

struct LanguageCase {
    std::optional<std::string> language;
    std::optional<std::string> lang;
    bool persian;
};

// Persian is used only if it is the first preference: de_DE:fa_IR gets English although Persian is
// on the list. A bare "fa" is enough, and LANG counts when LANGUAGE is unset.
const LanguageCase languageCases[] = {
    {"en_US.UTF-8", std::nullopt, false},
    {"fa_IR.UTF-8", std::nullopt, true},
    {"fa", std::nullopt, true},
    {"de_DE:fa_IR", std::nullopt, false},
    {std::nullopt, "fa_IR.UTF-8", true},
    {std::nullopt, "C.UTF-8", false},
    {std::nullopt, std::nullopt, false},
};

TEST(ShareViewController, MoreThanTenAttachmentsAreRefusedInTheUsersLanguage)
{
    for (auto& row : languageCases) {
        SCOPED_TRACE(row.language.value_or("-") + " / " + row.lang.value_or("-"));
        // LC_ALL and LC_MESSAGES are unset because either would override LANG. The variables are
        // declared before the harness, so they are in place when the controller is built and
        // restored only after it is gone.
        ScopedVariable language("LANGUAGE", row.language), all("LC_ALL", std::nullopt),
            messages("LC_MESSAGES", std::nullopt), lang("LANG", row.lang);
        ShareHarness h;
        h.sheet.message = "eleven";
        // Six and five items with an empty group between them: neither group passes ten alone, so
        // the refusal shows that the count runs over all groups.
        Providers first, second;
        for (int i = 0; i < 6; ++i)
            first.push_back(h.text(std::to_string(i)));
        for (int i = 6; i < 11; ++i)
            second.push_back(h.text(std::to_string(i)));
        h.sheet.items = {ExtensionItem {first}, ExtensionItem {}, ExtensionItem {second}};

        h.controller->didSelectPost();
        // Refused at once, before any load.
        EXPECT_FALSE(h.controller->saving());
        ASSERT_EQ(h.sheet.alerts.size(), 1u);
        // The wording is spelled out here instead of taken from the controller's constants, so a
        // change to the text is noticed.
        EXPECT_EQ(h.sheet.alerts[0], Store::failure(row.persian ? "هر بار حداکثر ۱۰ مورد اشتراک\u200cگذاری کنید."
                                                                : "Share up to 10 items at a time."));
        EXPECT_EQ(h.sheet.postEnabled, (std::vector<bool> {false, true}));
        // Joins provider threads and empties the main loop first; a load started by mistake would
        // be in the log by the time it is read.
        h.settle();
        EXPECT_EQ(h.log->calls(), std::vector<std::string> {});
        EXPECT_EQ(ShareHarness::entries(h.shareRoot()), std::vector<std::string> {});

        // Title and placeholder are set here and not in the constructor's caller, so the call is
        // made by hand. The title is the same in both languages.
        h.controller->viewDidLoad();
        EXPECT_EQ(h.sheet.title, "Pelmir");
        EXPECT_EQ(h.sheet.placeholder, row.persian ? ShareViewController::placeholderPersian
                                                   : ShareViewController::placeholder);
    }
}

TEST(ShareViewController, TenAttachmentsAreAccepted)
{
    ShareHarness h;
    Providers ten;
    // Ten is the largest number accepted. The digits also show that the order survives all ten
    // loads.
    for (int i = 0; i < 10; ++i)
        ten.push_back(h.text(std::to_string(i)));
    h.attach(ten);
    ASSERT_TRUE(h.post());
    EXPECT_TRUE(h.controller->saved());
    auto stored = ShareHarness::entries(h.shareRoot());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Store::list()->at(0).text, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9");
}

TEST(ShareViewController, PersianTextsCarryTheirZeroWidthNonJoiners)
{
    std::string_view placeholder = ShareViewController::placeholderPersian;
    std::string_view refused = ShareViewController::tooManyItemsPersian;
    // The zero width non-joiner cannot be seen in an editor and is easily lost when the text is
    // retyped. Writing it as an escape keeps it visible here, and the search fails if the
    // character is gone from the constant.
    EXPECT_NE(placeholder.find("فایل\u200cها"), std::string_view::npos);
    EXPECT_NE(placeholder.find("می\u200cشوند"), std::string_view::npos);
    EXPECT_NE(refused.find("اشتراک\u200cگذاری"), std::string_view::npos);
}

TEST(ShareViewController, AFailedPostLeavesTheSheetReadyForAnother)
{
    ShareHarness h;
    h.sheet.message = "try";
    // The first item loads well before the second fails the post, so a piece of text has already
    // been gathered by then.
    h.attach({h.text("a"), h.provider({"com.example.private-thing"})});
    ASSERT_TRUE(h.post());
    ASSERT_EQ(h.sheet.alerts.size(), 1u);
    EXPECT_TRUE(h.controller->isContentValid());

    // attach() replaces the items. The text must be "try\na": a piece left over from the failed
    // post would make it "try\na\na".
    h.attach({h.text("a")});
    ASSERT_TRUE(h.post());
    EXPECT_TRUE(h.controller->saved());
    EXPECT_EQ(Store::list()->at(0).text, "try\na");
    EXPECT_EQ(h.sheet.postEnabled, (std::vector<bool> {false, true, false}));

    // Post once saved only closes the sheet again.
    h.controller->didSelectPost();
    // The completion count rises to 2, while the link is not opened again and no second share is
    // written.
    h.settle();
    EXPECT_EQ(h.sheet.completions, 2);
    EXPECT_EQ(h.opened.size(), 1u);
    EXPECT_EQ(ShareHarness::entries(h.shareRoot()).size(), 1u);
}

TEST(ShareViewController, WithoutAWindowAFailureShowsNothingButEnablesPost)
{
    ShareHarness h;
    // Without a window there is nowhere to show an alert, but the button must still come back or
    // the sheet would be stuck.
    h.sheet.shownInWindow = false;
    h.attach({h.provider({"com.example.private-thing"})});
    ASSERT_TRUE(h.post());
    EXPECT_EQ(h.sheet.alerts.size(), 0u);
    EXPECT_EQ(h.sheet.postEnabled, (std::vector<bool> {false, true}));
    EXPECT_FALSE(h.controller->saving());
}

TEST(ShareViewController, WithoutARequestOnlyTheMessageIsShared)
{
    ShareHarness h;
    // The provider is attached all the same, and the empty log shows that it is never asked.
    h.sheet.hasRequest = false;
    h.sheet.message = "alone";
    h.attach({h.text("never seen")});
    ASSERT_TRUE(h.post());
    EXPECT_TRUE(h.controller->saved());
    EXPECT_EQ(Store::list()->at(0).text, "alone");
    EXPECT_EQ(h.log->calls(), std::vector<std::string> {});
}

TEST(ShareViewController, ASecondPressWhilePostingStartsNothing)
{
    ShareHarness h;
    h.attach({h.fileURL(h.sources.write("a.txt", "a"))});
    h.controller->didSelectPost();
    // Comes before the main loop has turned, while the first post is still pending. A second run
    // would log another load and could store a second share.
    h.controller->didSelectPost();
    // The same wait as in post(), which cannot be used here because it presses the button itself.
    h.mainThread.runUntil([&] { return h.controller->saved() || !h.controller->saving(); });
    h.settle();
    EXPECT_EQ(h.log->calls(), std::vector<std::string> {"item public.file-url"});
    EXPECT_EQ(ShareHarness::entries(h.shareRoot()).size(), 1u);
}

TEST(ShareViewController, CancellingDuringALoadDropsTheLateCopy)
{
    // Both ways of leaving must end alike; the second also shows that a late answer does not need
    // the controller to be alive.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "controller destroyed" : "cancelled");
        ShareHarness h;
        h.attach({h.fileURL(h.sources.write("a.txt", "a")), h.text("b")});
        // Keeps the provider's answer back, so the load is certain to be still open when the post
        // is abandoned.
        h.log->hold();
        h.controller->didSelectPost();
        h.mainThread.drain(); // the post starts and asks for the first item
        ASSERT_EQ(h.log->calls(), std::vector<std::string> {"item public.file-url"});
        if (destroy) {
            // The sheet holds a plain pointer to the controller, so it is cleared before the
            // controller is destroyed.
            h.sheet.controller = nullptr;
            h.controller.reset();
        } else {
            h.controller->didSelectCancel();
        }
        // Has to come before settle(), which joins the provider threads. The answer now arrives
        // after the cancel, and its callbacks run when the main loop is drained.
        h.log->release();
        h.settle();
        // The text "b" is never asked for: an abandoned post does not go on to its next item.
        EXPECT_EQ(h.log->calls(), std::vector<std::string> {"item public.file-url"});
        EXPECT_EQ(ShareHarness::entries(h.temporaryDirectory()), std::vector<std::string> {});
        EXPECT_EQ(ShareHarness::entries(h.shareRoot()), std::vector<std::string> {});
        EXPECT_EQ(h.sheet.alerts.size(), 0u);
        EXPECT_EQ(h.opened, std::vector<std::string> {});
    }
}

TEST(ShareViewController, AnUnusableTemporaryFolderFailsThePost)
{
    ShareHarness h;
    std::filesystem::create_directories(h.temporaryDirectory());
    // Others may read and enter a folder with mode 0755. The folder already exists when the post
    // begins, and it is refused rather than quietly tightened.
    std::filesystem::permissions(h.temporaryDirectory(), std::filesystem::perms(0755));
    h.attach({h.fileURL(h.sources.write("a.txt", "a"))});
    ASSERT_TRUE(h.post());
    ASSERT_EQ(h.sheet.alerts.size(), 1u);
    EXPECT_NE(h.sheet.alerts[0].description.find("not a private folder"), std::string::npos);
    EXPECT_EQ(ShareHarness::entries(h.temporaryDirectory()), std::vector<std::string> {});
    EXPECT_EQ(ShareHarness::entries(h.shareRoot()), std::vector<std::string> {});
}

// Run by the test below inside its own namespaces, where the runtime folder is a tiny RAM-backed file system.
TEST(ShareViewController, DISABLED_AFileLargerThanTheRuntimeFolderIsCopiedInNamespace)
{
    // 4 << 20 is 4194304 bytes, four times the 1 MiB that the mount in the test below offers.
    constexpr std::int64_t size = 4 << 20;
    auto* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime);
    struct statvfs space { };
    ASSERT_EQ(::statvfs(runtime, &space), 0);
    // Free blocks times block size gives the bytes available. If the attachment would fit, the
    // test could not tell where the copy was made, so it stops here.
    ASSERT_LT(std::int64_t(space.f_bavail) * std::int64_t(space.f_frsize), size) << "the runtime folder is not small";
    ShareHarness h;
    // Written out as real bytes, so a copy in the runtime folder would run out of space.
    h.attach({h.fileURL(h.sources.write("recording.bin", std::string(size, 'r')))});
    ASSERT_TRUE(h.post());
    EXPECT_EQ(h.sheet.alerts.size(), 0u) << (h.sheet.alerts.empty() ? "" : h.sheet.alerts[0].description);
    auto stored = ShareHarness::entries(h.shareRoot());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(h.shareRoot() / stored[0] / "0"), std::uintmax_t(size));
    EXPECT_TRUE(ShareHarness::entries(runtime).empty()) << "the copy was made in the runtime folder";
}

// The runtime folder is often a tmpfs of a tenth of memory: a large attachment does not fit there. The copy
// is made with the runtime folder a 1 MiB tmpfs, mounted in a user and mount namespace of a child process (no
// privileges needed where the kernel allows such namespaces; skipped where it does not).
TEST(ShareViewController, AFileLargerThanTheRuntimeFolderIsCopied)
{
    // An ordinary folder for this process. The tmpfs over it exists only in the child's mount
    // namespace and goes away with it.
    TemporaryFolder mountPoint;
    auto uid = ::getuid();
    auto gid = ::getgid();
    // A map line holds the first id inside, the first id outside and the length of the range. User
    // 1000 gives "1000 1000 1": the child keeps its own id, and files it owns still belong to it.
    std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1";
    std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1";
    std::string runtime = "XDG_RUNTIME_DIR=" + mountPoint.path().string();
    // Everything the child needs is built before the fork, since allocating memory between fork
    // and exec could block on a lock held by another thread. An inherited XDG_RUNTIME_DIR is left
    // out so that the name occurs once.
    std::vector<std::string> environment {runtime};
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("XDG_RUNTIME_DIR="))
            environment.emplace_back(*variable);
    // These pointers lead into the strings of environment, so they are taken only once that vector
    // has stopped growing. The list ends with a null pointer, as execve requires.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=ShareViewController.DISABLED_AFileLargerThanTheRuntimeFolderIsCopiedInNamespace";
    // The filter alone would not run a test whose name starts with DISABLED_.
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {const_cast<char*>("share_tests"), filter.data(), disabled.data(), nullptr};

    // An exit status that tells missing namespaces apart from a failed test, so the parent can
    // skip instead of fail.
    constexpr int noNamespace = 77;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe between fork and exec.
        auto writeFile = [](const char* path, const std::string& text) {
            int fd = ::open(path, O_WRONLY);
            // The text goes out in one write, because the kernel takes an id map in a single write
            // and refuses a second.
            bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                ::close(fd);
            return written;
        };
        // The new user namespace gives the child the right to mount inside its new mount
        // namespace. The call needs a process with a single thread, which the child is right after
        // the fork.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            ::_exit(noNamespace);
        // The order matters: without privileges the kernel accepts a group map only after
        // setgroups has been denied.
        if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", uidMap)
            || !writeFile("/proc/self/gid_map", gidMap))
            ::_exit(noNamespace);
        // Making the tree private first keeps the new mount from spreading to other namespaces.
        // Both mounts come before execve, where a user other than root loses the capabilities the
        // namespace gave. Mode 0700 makes the runtime folder private to its user.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
            ::_exit(noNamespace);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so that case fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == noNamespace)
        GTEST_SKIP() << "this kernel gives no user and mount namespaces";
    // Covers a failed test in the child as well as status 127, which means that execve itself did
    // not succeed.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the share failed with the runtime folder small (its output is above)";
}

} // namespace
