#include "shared/WidgetSnapshotFile.h"

#include "base/Folder.h"
#include "platform/Container.h"

#include <set>

namespace WidgetSnapshotFile {

std::optional<std::filesystem::path> url()
{
    auto container = Container::directory();
    if (!container)
        return std::nullopt;
    return *container / fileName;
}

// The snapshot is reached from the container's own descriptor and never through a link, and read only when
// it is a regular file of at most a snapshot's size: another program of the user can put a pipe, a device or
// a link in its place, and neither the widgets nor the app may then block, fill their memory or read
// another file.
std::optional<WidgetSnapshot> read()
{
    auto location = url();
    if (!location)
        return std::nullopt;
    auto container = Folder::open(location->parent_path());
    if (!container)
        return std::nullopt;
    auto bytes = container->readFile(fileName, WidgetSnapshot::maxSize);
    if (!bytes)
        return std::nullopt;
    return WidgetSnapshot::decode(std::string_view(*bytes));
}

Status write(std::string_view json, WidgetCenter& center)
{
    auto location = url();
    if (!location)
        return failWith(Error {fileErrorDomain, fileWriteNoPermission, "You don’t have permission to save the file."});
    auto container = Folder::open(location->parent_path());
    if (!container)
        return failWith(container.error());
    if (json.empty()) {
        if (!container->exists(fileName))
            return {};
        // The file, or a link itself in its place: a folder there is not the app's to remove.
        if (auto removed = container->removeFile(fileName); !removed)
            return removed;
        center.reloadAllTimelines();
        return {};
    }
    if (!WidgetSnapshot::decode(json))
        return failWith(Error {fileErrorDomain, fileWriteInapplicableStringEncoding,
            "The file couldn’t be saved because the specified text encoding isn’t applicable."});
    if (auto current = container->readFile(fileName, WidgetSnapshot::maxSize); current && *current == json)
        return {};
    // Durable as well as whole: the folder is flushed after the rename (writeAtomically).
    if (auto written = container->writeAtomically(fileName, json); !written)
        return written;
    // Backups: Linux has no per-file exclusion flag, so there is nothing to mark.
    center.reloadAllTimelines();
    return {};
}

std::vector<std::string> pinnedKinds(const Result<std::vector<WidgetInfo>>& result)
{
    std::vector<std::string> pinned;
    if (!result)
        return pinned;
    std::set<std::string> placed;
    for (auto& widget : *result)
        placed.insert(widget.kind);
    for (auto* kind : kinds) {
        if (placed.contains(kind))
            pinned.emplace_back(kind);
    }
    return pinned;
}

} // namespace WidgetSnapshotFile
