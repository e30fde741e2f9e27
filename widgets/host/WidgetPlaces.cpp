#include "widgets/host/WidgetPlaces.h"

#include "base/FileSystem.h"
#include "base/Json.h"
#include "base/UserFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace WidgetPlaces {
namespace {

using json = nlohmann::json;

// The room kept between widgets and from the monitor's edge.
constexpr int margin = 24;
// A remembered place counts as on a monitor when this much of the widget shows there, enough to grab it.
constexpr int visibleEnough = 48;
// A settings file is a few lines; anything much larger is not ours.
constexpr std::size_t largestFile = 65536;

int overlapLength(int start1, int length1, int start2, int length2)
{
    return std::max(0, std::min(start1 + length1, start2 + length2) - std::max(start1, start2));
}

long long overlapArea(const Rect& a, const Rect& b)
{
    return (long long)overlapLength(a.x, a.width, b.x, b.width) * overlapLength(a.y, a.height, b.y, b.height);
}

bool showsOnAMonitor(const Rect& place, const std::vector<Rect>& monitors)
{
    return std::ranges::any_of(monitors, [&](const Rect& monitor) {
        return overlapLength(place.x, place.width, monitor.x, monitor.width) >= std::min(visibleEnough, place.width)
            && overlapLength(place.y, place.height, monitor.y, monitor.height) >= std::min(visibleEnough, place.height);
    });
}

// Two widgets on one spot would hide one of them: more than half of the smaller one covered counts as that.
bool covers(const Rect& place, const std::vector<Rect>& occupied)
{
    return std::ranges::any_of(occupied, [&](const Rect& other) {
        auto smaller = std::min((long long)place.width * place.height, (long long)other.width * other.height);
        return overlapArea(place, other) * 2 > smaller;
    });
}

std::optional<int> coordinate(const json& entry, const char* key)
{
    auto value = Json::wholeNumber(entry, key, Json::Written::asInteger);
    // Far outside any screen, and beyond what the window system can place.
    if (!value || *value < -32768 || *value > 32767)
        return std::nullopt;
    return int(*value);
}

} // namespace

Settings parse(std::string_view text)
{
    Settings settings;
    auto document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return settings;
    if (auto note = Json::boolean(document, "galleryNoteShown"))
        settings.galleryNoteShown = *note;
    auto widgets = Json::array(document, "widgets");
    if (!widgets)
        return settings;
    for (auto& entry : **widgets) {
        std::optional<Place> place;
        auto kind = Json::string(entry, "kind");
        auto family = Json::string(entry, "family");
        auto x = coordinate(entry, "x");
        auto y = coordinate(entry, "y");
        if (kind && family && x && y)
            place = Place {std::move(*kind), std::move(*family), *x, *y};
        settings.places.push_back(std::move(place));
    }
    return settings;
}

std::string serialize(const std::vector<std::optional<Place>>& places, bool galleryNoteShown)
{
    auto list = json::array();
    for (auto& place : places) {
        if (place)
            list.push_back({{"kind", place->kind}, {"family", place->family}, {"x", place->x}, {"y", place->y}});
        else
            list.push_back(nullptr);
    }
    return json {{"widgets", list}, {"galleryNoteShown", galleryNoteShown}}.dump(2) + "\n";
}

Rect freeSpot(int width, int height, const std::vector<Rect>& occupied, const std::vector<Rect>& monitors)
{
    auto screen = monitors.empty() ? Rect {0, 0, 1024, 768} : monitors.front();
    auto right = screen.x + screen.width - margin - width;
    auto top = screen.y + margin;
    auto free = [&](const Rect& place) {
        return std::ranges::none_of(occupied, [&](const Rect& other) {
            Rect spaced {other.x - margin / 2, other.y - margin / 2, other.width + margin, other.height + margin};
            return overlapArea(place, spaced) > 0;
        });
    };
    // Columns from the right edge leftwards, each filled from the top: where desktop widgets usually go.
    constexpr int step = 8;
    for (int x = right; x >= screen.x + margin; x -= step) {
        for (int y = top; y + height <= screen.y + screen.height - margin; y += step) {
            Rect place {x, y, width, height};
            if (free(place))
                return place;
        }
    }
    return {std::max(screen.x, right), top, width, height};
}

std::vector<Rect> arrange(const std::vector<Slot>& slots, const Settings& settings, const std::vector<Rect>& monitors)
{
    std::vector<Rect> placed(slots.size());
    std::vector<bool> settled(slots.size(), false);
    std::vector<Rect> occupied;
    // Remembered places first, in order, so a widget that moved to a free spot never pushes out one the
    // user put there.
    for (std::size_t index = 0; index < slots.size(); ++index) {
        auto& slot = slots[index];
        if (index >= settings.places.size() || !settings.places[index])
            continue;
        auto& place = *settings.places[index];
        if (place.kind != slot.kind || place.family != slot.family)
            continue;
        Rect rect {place.x, place.y, slot.width, slot.height};
        if (!showsOnAMonitor(rect, monitors) || covers(rect, occupied))
            continue;
        placed[index] = rect;
        settled[index] = true;
        occupied.push_back(rect);
    }
    for (std::size_t index = 0; index < slots.size(); ++index) {
        if (settled[index])
            continue;
        placed[index] = freeSpot(slots[index].width, slots[index].height, occupied, monitors);
        occupied.push_back(placed[index]);
    }
    return placed;
}

std::filesystem::path location()
{
    return UserFolders::config() / "pelmir" / "widgets.json";
}

Settings load()
{
    auto path = location();
    auto attributes = FileSystem::attributes(path);
    if (!attributes || !attributes->isRegularFile || attributes->size.value_or(0) > std::int64_t(largestFile))
        return {};
    auto text = FileSystem::readFile(path);
    return text ? parse(*text) : Settings {};
}

Status save(const Settings& settings)
{
    auto path = location();
    if (auto made = FileSystem::createDirectories(path.parent_path()); !made)
        return made;
    return FileSystem::writeAtomically(path, serialize(settings.places, settings.galleryNoteShown));
}

} // namespace WidgetPlaces
