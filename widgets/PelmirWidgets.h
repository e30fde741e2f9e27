#pragma once

#include "widgets/PelmirCard.h"

#include <vector>

inline constexpr PelmirCard TodayWidget {CardKind::today};
inline constexpr PelmirCard MeetingsWidget {CardKind::meetings};
inline constexpr PelmirCard InboxWidget {CardKind::inbox};
inline constexpr PelmirCard QuickActionsWidget {CardKind::quick};

// The widget set the host offers, in the order it lists them.
namespace PelmirWidgets {
std::vector<StaticConfiguration> body();
// The declaration whose kind identifier is this text, if any.
std::optional<StaticConfiguration> configuration(std::string_view kind);
}
