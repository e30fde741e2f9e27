#pragma once

#include "base/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where each desktop widget sits, remembered across runs in the widget host's own settings file,
// "$XDG_CONFIG_HOME/pelmir/widgets.json" (its own, so the app and the host never write one file at once):
//
//     {"widgets": [{"kind": "today", "family": "small", "x": 1040, "y": 24}], "galleryNoteShown": true}
//
// The list follows the placement record's order. An entry counts only for the placed widget at its index
// with the same kind and size; anything else in the file is ignored.
namespace WidgetPlaces {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Place {
    std::string kind;
    std::string family;
    int x = 0, y = 0;
};

struct Settings {
    std::vector<std::optional<Place>> places; // by index; nothing where an entry was not usable
    bool galleryNoteShown = false;
};

// A placed widget: what it is and how large it is drawn.
struct Slot {
    std::string kind;
    std::string family;
    int width = 0, height = 0;
};

// Broken text, a wrong type or a broken entry reads as nothing there; it never fails.
Settings parse(std::string_view text);
// A missing place is written as null, so the places after it keep their index.
std::string serialize(const std::vector<std::optional<Place>>&, bool galleryNoteShown);

// Where each slot goes: its remembered place when that is its own, shows enough of it on a monitor and does
// not cover a widget placed before it; otherwise the first free spot from the top right corner of the first
// monitor. Every slot gets a place.
std::vector<Rect> arrange(const std::vector<Slot>&, const Settings&, const std::vector<Rect>& monitors);
Rect freeSpot(int width, int height, const std::vector<Rect>& occupied, const std::vector<Rect>& monitors);

std::filesystem::path location();
Settings load();
Status save(const Settings&);

} // namespace WidgetPlaces
