/*
 * Builds a complete widget snapshot as JSON and turns it into the decoded type. Data runs from
 * action and card into snapshot, then through whatever edit a test makes, and last into decoded.
 * Expiry times are offsets from nowMs, so they do not depend on the real clock.
 */
#pragma once

#include "shared/WidgetSnapshot.h"
#include "widgets/CardEntry.h"

#include <nlohmann/json.hpp>

#include <string>

// Snapshots for the widget tests, built as JSON so each test changes only what it is about.
namespace SnapshotFixture {

using json = nlohmann::json;

// A fixed "now" for the tests: 2023-11-14 22:13:20 UTC.
inline constexpr double nowMs = 1'700'000'000'000.0;
inline WidgetClock::time_point now() { return timePoint(nowMs); }

// Times are in milliseconds: the default expiry is one hour after nowMs, 1'700'003'600'000.
inline json card(std::string title, std::string value, std::string label, std::string path, double validUntil = nowMs + 3'600'000)
{
    return {{"title", title}, {"value", value}, {"label", label}, {"detail", ""}, {"updated", "Updated 09:41"},
        {"validUntil", validUntil}, {"path", path}, {"actions", json::array()}};
}

inline json action(std::string label, std::string path, std::string icon)
{
    return {{"label", label}, {"path", path}, {"icon", icon}};
}

inline json snapshot(std::string language = "en")
{
    json quick = card("Shortcuts", "", "Pick one", "/Inbox");
    quick["actions"] = json::array({action("Write", "/MyTasks?widgetAction=new-task", "add"), action("Tasks", "/MyTasks", "today"),
        action("Days", "/Calendar", "calendar")});
    json meetings = card("Coming up", "10:30", "Design review", "/Meet");
    meetings["detail"] = "Room 4";
    // Cards are keyed by kind, so a test can reach one field directly, as in
    // file["cards"]["today"]["validUntil"].
    return {{"version", 1}, {"language", language}, {"appearance", json::object()}, {"validUntil", nowMs + 86'400'000},
        {"refresh", "Reopen the app"}, {"open", "Open"},
        {"cards", {{"today", card("My day", "5", "Due", "/MyTasks?tab=today-overdue")}, {"meetings", meetings},
                      {"inbox", card("Mail", "12", "Unread", "/Inbox")}, {"quick", quick}}}};
}

// Throws when decoding fails, so a bad edit ends the test here instead of dereferencing an empty
// result.
inline WidgetSnapshot decoded(const json& value)
{
    auto result = WidgetSnapshot::decode(std::string_view(value.dump()));
    if (!result)
        throw std::runtime_error("test snapshot does not decode");
    return *result;
}

} // namespace SnapshotFixture
