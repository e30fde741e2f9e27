#pragma once

#include "widgets/CardEntry.h"
#include "widgets/CardKind.h"
#include "widgets/ViewNode.h"
#include "widgets/WidgetFamily.h"

#include <string>
#include <string_view>
#include <vector>

// One widget drawn from one timeline entry, as a view tree. The derived values choose what the tree
// shows; body() puts them together.
struct CardView {
    CardKind kind;
    CardEntry entry;
    WidgetFamily family = WidgetFamily::systemSmall;
    // The language of the built-in texts: the user's, from the host. The snapshot's language only picks the
    // default actions and the direction.
    std::string systemLanguage;

    // The card of this kind while it is fresh at the entry's date.
    const Card* card() const;
    ViewColor textColor() const;
    ViewColor tone() const;
    ViewColor soft() const;
    ViewColor warningColor() const;
    ViewColor mutedColor() const;
    std::string label() const;
    std::string headingTitle() const;
    std::string figure() const;
    std::vector<Action> quickActions() const;
    Url tapLink() const;
    bool rightToLeft() const;

    ViewNode body() const;

    // A built-in text in the user's language.
    std::string localized(std::string_view key) const;

    static std::string_view defaultTitle(CardKind);
    static std::string_view sampleLabel(CardKind);
    static std::string_view sampleFigure(CardKind);
    static std::vector<Action> defaultActions(bool persian);

private:
    ViewColor accentStep() const;
    ViewNode header() const;
    ViewNode content() const;
    ViewNode quickActionsContent() const;
    ViewNode todayContent() const;
    ViewNode meetingsStack() const;
    ViewNode inboxContent() const;
    ViewNode mutedLabel() const;
    ViewNode actionTile(const Action&, bool featured) const;
    ViewNode tally(const std::string& figure, const std::string& label, ViewColor color, ViewColor fill) const;
    ViewNode backdrop() const;
};
