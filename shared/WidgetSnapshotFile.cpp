#include "shared/WidgetSnapshotFile.h"

#include "base/FileSystem.h"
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

std::optional<WidgetSnapshot> read()
{
    auto location = url();
    if (!location)
        return std::nullopt;
    // Never load more than a snapshot can be: a huge file is invalid anyway.
    auto attributes = FileSystem::attributes(*location);
    if (!attributes || !attributes->isRegularFile || attributes->size.value_or(0) > std::int64_t(WidgetSnapshot::maxSize))
        return std::nullopt;
    auto bytes = FileSystem::readFile(*location);
    if (!bytes)
        return std::nullopt;
    return WidgetSnapshot::decode(std::string_view(*bytes));
}

Status write(std::string_view json, WidgetCenter& center)
{
    auto location = url();
    if (!location)
        return failWith(Error {fileErrorDomain, fileWriteNoPermission, "You don’t have permission to save the file."});
    if (json.empty()) {
        if (!FileSystem::exists(*location))
            return {};
        if (auto removed = FileSystem::removeTree(*location); !removed)
            return removed;
        center.reloadAllTimelines();
        return {};
    }
    if (!WidgetSnapshot::decode(json))
        return failWith(Error {fileErrorDomain, fileWriteInapplicableStringEncoding,
            "The file couldn’t be saved because the specified text encoding isn’t applicable."});
    if (auto current = FileSystem::readFile(*location); current && *current == json)
        return {};
    if (auto written = FileSystem::writeAtomically(*location, json); !written)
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
