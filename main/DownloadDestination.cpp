#include "main/DownloadDestination.h"

#include "base/FileSystem.h"
#include "base/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace DownloadDestination {
namespace {

// The last segment of a path as written (no decoding), trailing separators ignored.
std::string lastSegment(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What a file system answers for a call it does not have.
bool isUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

std::optional<std::string> openPrefixFor(const std::optional<Url>& request, const std::optional<Url>& page,
    const std::function<bool(const Url&)>& isWorkspace)
{
    if (!request || request->scheme != "blob")
        return std::nullopt;
    auto inner = Url::parse(request->text().substr(5));
    if (!inner || !page)
        return std::nullopt;
    if (!isWorkspace(*inner) || !isWorkspace(*page))
        return std::nullopt;
    if (inner->host != page->host)
        return std::nullopt;
    auto segment = lastSegment(inner->path);
    if (!Uuid::isValid(segment))
        return std::nullopt;
    return std::string(openPrefix) + segment + "--";
}

std::optional<std::string> openDownloadName(const std::optional<Url>& request, const std::optional<Url>& page,
    std::string_view suggestedFilename, const std::function<bool(const Url&)>& isWorkspace)
{
    auto prefix = openPrefixFor(request, page, isWorkspace);
    if (!prefix || !suggestedFilename.starts_with(*prefix))
        return std::nullopt;
    return std::string(suggestedFilename.substr(prefix->size()));
}

bool isUsableFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::string lastPathComponent(std::string_view name)
{
    return lastSegment(name);
}

std::string fitFileName(std::string_view name, std::size_t limit)
{
    if (name.size() <= limit)
        return std::string(name);
    // The longest start of the text within `room` bytes that ends between two characters: the byte after it is
    // none or begins a character.
    auto startWithin = [](std::string_view text, std::size_t room) {
        auto cut = std::min(room, text.size());
        while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return text.substr(0, cut);
    };
    // A leading full stop names a hidden file; it begins no extension.
    auto dot = name.rfind('.');
    auto tail = dot == std::string_view::npos ? 0 : name.size() - dot;
    if (dot != std::string_view::npos && dot > 0 && tail <= maxExtensionBytes && tail < limit) {
        auto extension = name.substr(dot);
        // With no character left before it, the name is cut as if it had none.
        if (auto stem = startWithin(name.substr(0, dot), limit - extension.size()); !stem.empty())
            return std::string(stem) + std::string(extension);
    }
    return std::string(startWithin(name, limit));
}

Result<std::filesystem::path> viewerFolder(const std::filesystem::path& temporaryDirectory)
{
    if (auto made = FileSystem::createDirectories(temporaryDirectory); !made)
        return failWith(made.error());
    // Files shown from here come from the page: a folder someone else owns, or can enter, could hand the
    // application a different file than the one downloaded.
    return FileSystem::privateDirectory(temporaryDirectory / viewerFolderName);
}

void sweepViewerFolder(const std::filesystem::path& viewer, std::chrono::system_clock::time_point now)
{
    auto entries = FileSystem::list(viewer);
    if (!entries)
        return;
    for (auto& entry : *entries) {
        if (!Uuid::isValid(entry.name) || !entry.modified)
            continue;
        if (now - *entry.modified > viewerSweepAge)
            (void)FileSystem::removeTree(viewer / entry.name);
    }
}

Result<std::filesystem::path> makeOpenFolder(const std::filesystem::path& viewer)
{
    auto folder = viewer / Uuid::random();
    if (auto made = FileSystem::createPrivateDirectory(folder); !made)
        return failWith(made.error());
    return folder;
}

const NoReplaceCalls systemNoReplaceCalls {
    [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
    ::link,
};

Status moveIntoPlace(const std::filesystem::path& staged, const std::filesystem::path& chosen,
    const NoReplaceCalls& calls)
{
    // Both lie on one file system (the staging folder sits beside the destination), so every way below the
    // file arrives whole in one step.
    if (FileSystem::exists(chosen)) {
        if (::rename(staged.c_str(), chosen.c_str()) != 0)
            return failWith(FileSystem::fileError(errno, chosen));
        return {};
    }
    // Without something to replace, a file that appeared meanwhile is not overwritten.
    if (calls.rename(staged.c_str(), chosen.c_str()) == 0)
        return {};
    if (!isUnsupported(errno))
        return failWith(FileSystem::fileError(errno, chosen));
    // A hard link refuses an existing target just as well; the staged name is dropped after it.
    if (calls.link(staged.c_str(), chosen.c_str()) == 0) {
        // Left over only if this fails, and the staging folder goes with it anyway.
        (void)::unlink(staged.c_str());
        return {};
    }
    // EPERM is how Linux says a file system has no hard links.
    if (!isUnsupported(errno) && errno != EPERM)
        return failWith(FileSystem::fileError(errno, chosen));
    // Neither is supported: a plain rename, after one more look that nothing has appeared.
    if (FileSystem::exists(chosen))
        return failWith(FileSystem::fileError(EEXIST, chosen));
    if (::rename(staged.c_str(), chosen.c_str()) != 0)
        return failWith(FileSystem::fileError(errno, chosen));
    return {};
}

} // namespace DownloadDestination
