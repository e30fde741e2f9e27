/*
 * Operands and message text are given to ShareCommandLine::read as a shell would pass them, and
 * the resulting items or the exact wording of the refusal are compared. The outcome function
 * flattens a result into one string, so a table row can state success and failure in the same
 * form. Relative operands are looked up in the folder passed along, not in the working directory
 * of the test.
 */
#include "share/ShareCommandLine.h"
#include "share/ShareViewController.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What one operand became: "file PATH", "link ADDRESS", or "refused DESCRIPTION".
std::string outcome(const std::vector<std::string>& operands, const fs::path& directory, std::string text = {})
{
    // The whole reading either succeeds or is refused. A refusal therefore hides the items before
    // it, and no operands at all give an empty string.
    auto input = ShareCommandLine::read({std::move(text), operands, directory});
    if (!input)
        return "refused " + input.error().description;
    std::string described;
    for (auto& item : input->items) {
        if (!described.empty())
            described += "; ";
        // An item is either a path or a Url, so whatever is not a path can be taken out as a Url.
        if (auto* file = std::get_if<fs::path>(&item))
            described += "file " + file->string();
        else
            described += "link " + std::get<Url>(item).text();
    }
    return described;
}

TEST(ShareCommandLine, OperandsBecomeFilesLinksOrARefusal)
{
    TemporaryFolder folder;
    auto base = folder.path().string();
    folder.write("notes.txt", "n");
    // The colon makes this name look like an address with a scheme, yet an existing file of that
    // name has to win.
    folder.write("notes:v2", "n");
    folder.write("a b.txt", "n");
    fs::create_directory(folder.path() / "folder");
    // Opening a pipe for reading normally blocks until something opens it for writing, so a reader
    // that simply opened each operand would hang on this one.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    // Relative link targets are resolved from the folder that holds the link, so these work
    // whatever the working directory is.
    fs::create_symlink("notes.txt", folder.path() / "link.txt");
    fs::create_symlink("pipe", folder.path() / "link-to-pipe");
    fs::create_symlink("folder", folder.path() / "link-to-folder");
    fs::create_symlink("nowhere", folder.path() / "dangling");
    auto unreadable = folder.write("secret.txt", "s");
    ::chmod(unreadable.c_str(), 0);
    // Root passes the permission check even with mode 0, so the expected result for "secret.txt"
    // depends on who runs the test.
    bool root = ::geteuid() == 0;

    struct Case {
        std::string operand;
        std::string expected;
    };
    // Paths are not tidied up as text: "./sub/../notes.txt" is refused because "sub" does not
    // exist, although it would shorten to a file that does, and "/./" stays in the accepted path.
    // In file addresses "%20" is decoded to a space, and control characters in a refused name are
    // written as escapes such as "\n" and "\x01".
    const Case cases[] = {
        {"notes.txt", "file " + base + "/notes.txt"},
        {"./sub/../notes.txt", "refused “./sub/../notes.txt”: No such file or directory"},
        {base + "/./notes.txt", "file " + base + "/./notes.txt"},
        {"notes:v2", "file " + base + "/notes:v2"},
        // A link is handed over as the file it leads to: the sheet copies files, never links.
        {"link.txt", "file " + base + "/notes.txt"},
        {"https://example.com/page?x=1", "link https://example.com/page?x=1"},
        {"HTTP://example.com/", "link HTTP://example.com/"},
        {"file://" + base + "/a%20b.txt", "file " + base + "/a b.txt"},
        {"file://localhost" + base + "/notes.txt", "file " + base + "/notes.txt"},
        {"file://" + base + "/missing%20file.pdf", "refused “" + base + "/missing file.pdf”: No such file or directory"},
        {"file://elsewhere/srv/a.txt", "refused “file://elsewhere/srv/a.txt” is not a file on this computer."},
        {"mailto:someone@example.com", "refused “mailto:someone@example.com” is neither a file nor a web address."},
        {"https:///no-host", "refused “https:///no-host” is neither a file nor a web address."},
        {"missing.pdf", "refused “missing.pdf”: No such file or directory"},
        {"folder", "refused “folder” is a folder; share the files in it."},
        {"link-to-folder", "refused “link-to-folder” is a folder; share the files in it."},
        {"pipe", "refused “pipe” is not a regular file."},
        {"link-to-pipe", "refused “link-to-pipe” is not a regular file."},
        {"/dev/zero", "refused “/dev/zero” is not a regular file."},
        {"file:///dev/zero", "refused “/dev/zero” is not a regular file."},
        {"dangling", "refused “dangling”: No such file or directory"},
        {"", "refused An empty argument names no file."},
        {"new\nline\x01.txt", "refused “new\\nline\\x01.txt”: No such file or directory"},
        // Root opens any file, so the refusal is seen only by a user.
        {"secret.txt", root ? "file " + base + "/secret.txt" : "refused “secret.txt”: Permission denied"},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.operand);
        EXPECT_EQ(outcome({row.operand}, folder.path()), row.expected);
    }
}

TEST(ShareCommandLine, ItemsKeepTheirOrderAndTheFirstRefusalEndsTheReading)
{
    TemporaryFolder folder;
    auto notes = folder.write("notes.txt", "n");
    EXPECT_EQ(outcome({"https://example.com/a", "notes.txt", "https://example.com/b"}, folder.path()),
        "link https://example.com/a; file " + notes.string() + "; link https://example.com/b");
    // Both "missing" and "pipe" would be refused. Only the first is reported, and the valid
    // "notes.txt" before it is not returned.
    EXPECT_EQ(outcome({"notes.txt", "missing", "pipe"}, folder.path()), "refused “missing”: No such file or directory");
    EXPECT_EQ(outcome({}, folder.path()), "");
}

TEST(ShareCommandLine, AtMostTenItemsAreTakenAndNoneIsLookedAtBeyondThat)
{
    TemporaryFolder folder;
    folder.write("notes.txt", "n");
    // The same name is repeated up to the limit. Each mention counts as an item of its own, and
    // the size check below fixes the limit at 10.
    std::vector<std::string> ten(ShareViewController::maxAttachments, "notes.txt");
    auto input = ShareCommandLine::read({"", ten, folder.path()});
    ASSERT_TRUE(input);
    EXPECT_EQ(input->items.size(), 10u);
    // Ten thousand names that do not exist: the count is refused before any of them is looked up.
    std::vector<std::string> many(10'000, "missing");
    // If the names were looked up first, the refusal would be about "missing" and not about the
    // number of items.
    EXPECT_EQ(outcome(many, folder.path()), std::string("refused ") + ShareViewController::tooManyItems);
    // The eleventh operand is a link, which needs no file, so links count towards the limit just
    // as files do.
    ten.push_back("https://example.com/");
    EXPECT_EQ(outcome(ten, folder.path()), std::string("refused ") + ShareViewController::tooManyItems);
}

TEST(ShareCommandLine, TheTextIsTheMessageWhenItIsUnicode)
{
    TemporaryFolder folder;
    struct Case {
        std::string text;
        bool taken;
    };
    // The accepted rows include a zero-width non-joiner and a newline, which must come through
    // unchanged. In the refused ones, 0xE9 begins a three-byte UTF-8 sequence and 0xC3 a two-byte
    // one, and in both the string ends before the bytes that should follow.
    const Case cases[] = {
        {"", true},
        {"hello", true},
        {"سلام، این\u200cجا", true},
        {"line one\nline two", true},
        {"caf\xe9", false},
        {"\xc3", false},
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.text);
        auto input = ShareCommandLine::read({row.text, {}, folder.path()});
        if (row.taken) {
            ASSERT_TRUE(input);
            EXPECT_EQ(input->text, row.text);
        } else {
            ASSERT_FALSE(input);
            EXPECT_EQ(input.error().description, ShareCommandLine::notUnicode);
        }
    }
}

} // namespace
