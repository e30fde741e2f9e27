/*
 * Turns one timeline entry into the view tree of a widget. body() puts the header, the content and
 * an optional footer together, and adds the backdrop, the direction and the tap link; the small
 * functions at the top make the single nodes. card() is the gate for data: it gives the snapshot's
 * card only while that is valid at the entry's date, and label, figure, actions and link all ask
 * it, so they go stale together. Without a valid card a preview shows samples and another entry a
 * request to refresh. Most colours come from the snapshot's appearance even after the card
 * expired, with a fallback for each.
 */
#include "widgets/CardView.h"

#include "shared/WidgetDestination.h"
#include "widgets/Translations.h"

#include <algorithm>

namespace {

ViewNode stack(ViewNode::Kind kind, std::string role, double spacing, Alignment alignment, std::vector<ViewNode> children)
{
    ViewNode node;
    node.kind = kind;
    node.role = std::move(role);
    node.spacing = spacing;
    node.alignment = alignment;
    node.children = std::move(children);
    return node;
}

// Only the horizontal alignment matters to a vertical stack; the vertical one fills the other half
// of the pair.
ViewNode vstackLeading(std::string role, double spacing, std::vector<ViewNode> children)
{
    return stack(ViewNode::Kind::vstack, std::move(role), spacing, {HorizontalAlignment::leading, VerticalAlignment::center},
        std::move(children));
}

ViewNode hstack(std::string role, double spacing, VerticalAlignment alignment, std::vector<ViewNode> children)
{
    return stack(ViewNode::Kind::hstack, std::move(role), spacing, {HorizontalAlignment::center, alignment}, std::move(children));
}

// By default a text keeps to one line and its full size; callers with little room pass their own
// limits.
ViewNode text(std::string role, std::string content, Font font, ViewColor color, int lineLimit = 1, double minimumScale = 1)
{
    ViewNode node;
    node.kind = ViewNode::Kind::text;
    node.role = std::move(role);
    node.text = std::move(content);
    node.font = font;
    node.color = color;
    node.lineLimit = lineLimit;
    node.minimumScale = minimumScale;
    return node;
}

Font styled(TextStyle style, FontWeight weight = FontWeight::regular) { return Font {style, weight, 0, false, false}; }

// The template image "widget-" + name in a size × size square, tinted.
ViewNode glyph(std::string role, const std::string& name, double size, ViewColor color)
{
    ViewNode node;
    node.kind = ViewNode::Kind::image;
    node.role = std::move(role);
    node.image = "widget-" + name;
    node.isTemplate = true;
    node.color = color;
    node.frame.width = size;
    node.frame.height = size;
    node.accessibilityHidden = true;
    return node;
}

// Used for every large figure, so they share one font and differ in size and colour. The role is
// usually "figure", which is how a figure is found in the tree.
ViewNode number(std::string role, std::string figure, double size, ViewColor color)
{
    return text(std::move(role), std::move(figure), Font {TextStyle::figure, FontWeight::semibold, size, true, true}, color, 1, 0.53);
}

// The corner radius counts for rounded rectangles only: CardRenderer works out capsules and
// circles from their box.
ViewNode shape(std::string role, ShapeKind kind, double cornerRadius = 0)
{
    ViewNode node;
    node.kind = ViewNode::Kind::shape;
    node.role = std::move(role);
    node.shape = kind;
    node.cornerRadius = cornerRadius;
    node.continuousCorners = kind == ShapeKind::roundedRectangle || kind == ShapeKind::capsule;
    return node;
}

// This and the next two take a node by value and hand it back changed, so that calls can be
// nested, as in sized(filled(shape(...), color), 3, 26).
ViewNode filled(ViewNode node, ViewColor color)
{
    node.fill = color;
    return node;
}

ViewNode outlined(ViewNode node, ViewColor color, double width)
{
    node.strokeBorder = Stroke {color, width};
    return node;
}

ViewNode sized(ViewNode node, double width, double height)
{
    node.frame.width = width;
    node.frame.height = height;
    return node;
}

const std::string empty;

// The room between the card's trailing edge and the end of the today stripes: the host's margin around the
// content, so they end in line with the tiles.
constexpr double todayStripesInset = 16;

} // namespace

// The English text doubles as the key that localized() looks up, so a change of wording here needs
// the same change in the translations. The switch has no default, which lets the compiler point
// out a kind that was added but not handled; the return after it serves values outside the enum.
std::string_view CardView::defaultTitle(CardKind kind)
{
    switch (kind) {
    case CardKind::today:
        return "Today & Overdue";
    case CardKind::meetings:
        return "Next Meetings";
    case CardKind::inbox:
        return "Inbox";
    case CardKind::quick:
        return "Quick Actions";
    }
    return "";
}

// Also a key for localized(), not finished text.
std::string_view CardView::sampleLabel(CardKind kind)
{
    switch (kind) {
    case CardKind::today:
        return "Due today";
    case CardKind::meetings:
        return "Next meeting";
    case CardKind::inbox:
        return "Unread";
    case CardKind::quick:
        return "Open Pelmir";
    }
    return "";
}

// Shown as it is, without translation. The quick card has no figure, and content() never asks for
// one there.
std::string_view CardView::sampleFigure(CardKind kind)
{
    switch (kind) {
    case CardKind::today:
        return "4";
    case CardKind::meetings:
        return "10:30";
    case CardKind::inbox:
        return "6";
    case CardKind::quick:
        return "";
    }
    return "";
}

// Sample tiles for a preview. The language is the caller's choice, and quickActions() takes it
// from the snapshot, unlike localized(), which goes by the system language. The last value of each
// is an icon name that glyph() completes, so "add" becomes "widget-add".
std::vector<Action> CardView::defaultActions(bool persian)
{
    return {
        {persian ? "کار جدید" : "New task", "/MyTasks?widgetAction=new-task", "add"},
        {persian ? "کارهای من" : "My Tasks", "/MyTasks", "today"},
        {persian ? "تقویم" : "Calendar", "/Calendar", "calendar"},
    };
}

std::string CardView::localized(std::string_view key) const
{
    return Translations::lookup(systemLanguage, key);
}

// Null when there is no snapshot, no card of this kind, or the card has expired. The pointer leads
// into the entry's own snapshot and is good only as long as that stays unchanged.
const Card* CardView::card() const
{
    if (!entry.snapshot)
        return nullptr;
    auto found = entry.snapshot->cards.find(std::string(textValue(kind)));
    if (found == entry.snapshot->cards.end())
        return nullptr;
    // The earlier of the two limits counts, and it is compared with the entry's date, not the
    // present time. With a card valid until 1000 and a snapshot until 5000, an entry dated 999
    // still gets the card and one dated 1000 does not. That is what makes a second entry dated at
    // the expiry come out stale.
    auto expiry = std::min(found->second.validUntil, entry.snapshot->validUntil);
    return expiry > millisecondsSince1970(entry.date) ? &found->second : nullptr;
}

namespace {

// The member pointer picks which colour to read. No snapshot, a colour that is not set and one
// that cannot be parsed all give nothing, so callers need a single fallback.
std::optional<Color> appearanceColor(const std::optional<WidgetSnapshot>& snapshot, std::optional<std::string> Appearance::*member)
{
    if (!snapshot)
        return std::nullopt;
    auto& value = snapshot->appearance.*member;
    return value ? Color::parse(*value) : std::nullopt;
}

} // namespace

ViewColor CardView::textColor() const
{
    auto color = appearanceColor(entry.snapshot, &Appearance::text);
    return color ? ViewColor::of(*color) : ViewColor::primary();
}

ViewColor CardView::accentStep() const
{
    auto color = appearanceColor(entry.snapshot, &Appearance::accent);
    return color ? ViewColor::of(*color) : ViewColor::accent();
}

// The main tint of icons, bars and decorations. Meetings prefer the info colour and fall through
// to the accent when it is missing.
ViewColor CardView::tone() const
{
    if (kind == CardKind::meetings) {
        if (auto info = appearanceColor(entry.snapshot, &Appearance::info))
            return ViewColor::of(*info);
    }
    return accentStep();
}

// The fallback is the accent at 13% opacity, so it lets through what lies beneath; tiles filled
// with it therefore cover the backdrop first.
ViewColor CardView::soft() const
{
    auto color = appearanceColor(entry.snapshot, &Appearance::soft);
    return color ? ViewColor::of(*color) : accentStep().withOpacity(0.13);
}

ViewColor CardView::warningColor() const
{
    auto* current = card();
    // An unset warning counts as no warning. Sample figures without a card keep the text colour
    // too.
    if (current && current->warning == true) {
        if (auto color = appearanceColor(entry.snapshot, &Appearance::warning))
            return ViewColor::of(*color);
    }
    return textColor();
}

ViewColor CardView::mutedColor() const
{
    auto color = appearanceColor(entry.snapshot, &Appearance::muted);
    return color ? ViewColor::of(*color) : ViewColor::secondary();
}

// The order matters: a valid card's own label, then the sample for a preview, then the refresh
// text the snapshot brought along. Only an entry without any snapshot falls back to a translation
// in the system language.
std::string CardView::label() const
{
    if (auto* current = card())
        return current->label;
    if (entry.preview)
        return localized(sampleLabel(kind));
    if (entry.snapshot)
        return entry.snapshot->refresh;
    return localized("Open Pelmir to refresh");
}

std::string CardView::headingTitle() const
{
    // The title stays the card's even after the card expired: only the body turns stale.
    if (entry.snapshot) {
        // Looked up directly because card() would hide an expired card.
        auto found = entry.snapshot->cards.find(std::string(textValue(kind)));
        if (found != entry.snapshot->cards.end())
            return found->second.title;
    }
    return localized(defaultTitle(kind));
}

// An empty result means there is nothing to show; content() then puts the label in place of the
// figure, except for meetings.
std::string CardView::figure() const
{
    if (auto* current = card())
        return current->value;
    return entry.preview ? std::string(sampleFigure(kind)) : std::string();
}

std::vector<Action> CardView::quickActions() const
{
    // A valid card with no actions gives an empty list even in a preview; samples stand in only
    // when the card itself is missing.
    if (auto* current = card())
        return current->actions;
    if (entry.preview)
        return defaultActions(entry.snapshot && entry.snapshot->language == "fa");
    return {};
}

// Opens the inbox unless a valid card says otherwise. The quick card has no single target and uses
// its first action, the same one the small widget shows as its only tile.
Url CardView::tapLink() const
{
    std::string path = "/Inbox";
    if (auto* current = card()) {
        if (kind != CardKind::quick)
            path = current->path;
        else if (!current->actions.empty())
            path = current->actions.front().path;
    }
    return WidgetDestination::url(path);
}

// Follows the snapshot's language, so without a snapshot the layout runs left to right whatever
// the system language is.
bool CardView::rightToLeft() const { return entry.snapshot && entry.snapshot->language == "fa"; }

ViewNode CardView::body() const
{
    std::vector<ViewNode> parts;
    parts.push_back(header());
    // A spacer that may shrink to nothing takes up the free height, which keeps the header at the
    // top and the content at the bottom.
    ViewNode spacer;
    spacer.kind = ViewNode::Kind::spacer;
    spacer.minLength = 0;
    parts.push_back(std::move(spacer));
    parts.push_back(content());
    // An expired card loses its footer, so no time of update stands next to a request to refresh.
    if (auto* current = card(); current && !current->updated.empty()) {
        auto footer = text("footer", current->updated, styled(TextStyle::caption2), mutedColor(), 1, 0.8);
        // Marked here because content() marks only its own group.
        footer.privacySensitive = true;
        parts.push_back(std::move(footer));
    }

    auto widget = vstackLeading("widget", 6, std::move(parts));
    widget.frame.fillWidth = true;
    widget.frame.fillHeight = true;
    widget.frame.alignment = {HorizontalAlignment::leading, VerticalAlignment::center};
    widget.color = textColor();
    widget.layoutDirection = rightToLeft() ? LayoutDirection::rightToLeft : LayoutDirection::leftToRight;
    // Kept apart from the ordinary backgrounds: the renderer lays it out over the whole widget,
    // outside the content margin, and left to right.
    widget.containerBackground.push_back(backdrop());
    widget.widgetURL = tapLink();
    return widget;
}

// The icon is chosen by the kind's text value, so a new kind also needs an image named "widget-"
// and that value.
ViewNode CardView::header() const
{
    auto title = text("title", headingTitle(), styled(TextStyle::subheadline, FontWeight::semibold), textColor(), 1, 0.72);
    return hstack("header", 7, VerticalAlignment::center,
        {glyph("headerIcon", std::string(textValue(kind)), 18, tone()), std::move(title)});
}

ViewNode CardView::mutedLabel() const
{
    return text("label", label(), styled(TextStyle::footnote), mutedColor(), 2);
}

ViewNode CardView::content() const
{
    // The quick card returns before the privacy mark below, so its tiles do not carry it.
    if (kind == CardKind::quick)
        return quickActionsContent();
    // Everything below the heading may be redacted by the host.
    ViewNode group;
    auto shown = figure();
    // Meetings keep their own layout without a figure: the bar stays and the label beside it
    // carries the message.
    if (!shown.empty() || kind == CardKind::meetings) {
        switch (kind) {
        case CardKind::today:
            group = todayContent();
            break;
        case CardKind::meetings:
            group = meetingsStack();
            break;
        case CardKind::inbox:
            group = inboxContent();
            break;
        // Never reached, since the quick card returned above; it only completes the switch.
        case CardKind::quick:
            break;
        }
    } else {
        group = mutedLabel();
    }
    group.privacySensitive = true;
    return group;
}

ViewNode CardView::quickActionsContent() const
{
    auto actions = quickActions();
    std::vector<ViewNode> tiles;
    if (actions.empty()) {
        tiles.push_back(mutedLabel());
    } else if (family == WidgetFamily::systemSmall) {
        // Not a link of its own: a tap anywhere opens the widget's link, which is this action's.
        tiles.push_back(actionTile(actions.front(), true));
    } else {
        // Tiles are featured by path, not by position: with the paths /A, /B and /A, the first and
        // the third both stand out.
        auto& first = actions.front().path;
        // A wider widget shows three actions at most and drops the rest.
        for (std::size_t index = 0; index < actions.size() && index < 3; ++index) {
            auto& action = actions[index];
            ViewNode link;
            link.kind = ViewNode::Kind::link;
            link.role = "actionLink";
            link.url = WidgetDestination::url(action.path);
            link.buttonStyled = false;
            link.children.push_back(actionTile(action, action.path == first));
            tiles.push_back(std::move(link));
        }
    }
    return hstack("quickActions", 7, VerticalAlignment::top, std::move(tiles));
}

ViewNode CardView::actionTile(const Action& action, bool featured) const
{
    // The small widget holds a single tile and has room for a larger icon.
    double iconSize = family == WidgetFamily::systemSmall ? 27 : 21;
    auto tile = vstackLeading(featured ? "featuredTile" : "actionTile", 6,
        {glyph("actionIcon", action.icon, iconSize, tone()),
            text("actionLabel", action.label, styled(TextStyle::caption, FontWeight::semibold), textColor(), 2, 0.75)});
    tile.frame.fillWidth = true;
    tile.frame.minHeight = 62;
    tile.frame.alignment = {HorizontalAlignment::leading, VerticalAlignment::center};
    tile.padding = EdgeInsets::horizontal(8);
    auto base = filled(shape("tileBackground", ShapeKind::roundedRectangle, 12), featured ? soft() : tone().withOpacity(0.09));
    base.coversBackdrop = true;
    tile.background.push_back(std::move(base));
    return tile;
}

// The caption always takes the text colour; only the figure takes the colour passed in, so a
// warning marks the number and, through the fill, its tile.
ViewNode CardView::tally(const std::string& figureText, const std::string& caption, ViewColor color, ViewColor fill) const
{
    auto node = vstackLeading("tally", 1,
        {number("figure", figureText, 34, color),
            text("caption", caption, styled(TextStyle::caption2, FontWeight::semibold), textColor(), 1, 0.67)});
    node.frame.fillWidth = true;
    node.frame.alignment = {HorizontalAlignment::leading, VerticalAlignment::center};
    node.padding = EdgeInsets::all(6);
    auto base = filled(shape("tallyBackground", ShapeKind::roundedRectangle, 9), fill);
    // A tile's tint is see-through: laid on the bare card, so no decoration shows through it.
    base.coversBackdrop = true;
    node.background.push_back(std::move(base));
    return node;
}

ViewNode CardView::todayContent() const
{
    std::vector<ViewNode> tallies;
    tallies.push_back(tally(figure(), label(), textColor(), soft()));
    auto* current = card();
    auto warning = warningColor();
    std::optional<ViewNode> second;
    // The card's second value comes first. The sample stands in for a preview whenever that value
    // is missing or empty, even if the card itself is valid; any other entry then shows one tile.
    if (current && current->secondaryValue && !current->secondaryValue->empty())
        second = tally(*current->secondaryValue, current->secondaryLabel.value_or(empty), warning, warning.withOpacity(0.11));
    else if (entry.preview)
        second = tally("2", localized("Overdue"), warning, warning.withOpacity(0.11));
    if (second) {
        // A role of its own tells the two tiles apart in the tree, though their inner figures
        // share one. The main tile goes in first, so a search for the first "figure" finds the
        // main number.
        second->role = "secondaryTally";
        tallies.push_back(std::move(*second));
    }
    return hstack("today", 5, VerticalAlignment::center, std::move(tallies));
}

ViewNode CardView::meetingsStack() const
{
    std::vector<ViewNode> line;
    line.push_back(sized(filled(shape("meetingsBar", ShapeKind::capsule), tone()), 3, 26));
    // The figure can be empty here, as content() sends meetings this way even when stale; the bar
    // then stands alone on its line.
    if (auto shown = figure(); !shown.empty())
        line.push_back(number("figure", shown, 31, textColor()));
    std::vector<ViewNode> rows;
    rows.push_back(hstack("meetingsLine", 5, VerticalAlignment::center, std::move(line)));
    rows.push_back(text("label", label(), styled(TextStyle::caption, FontWeight::semibold), textColor(), 2, 0.75));
    // The detail line needs the medium widget and a valid card, so neither samples nor stale cards
    // show one.
    if (auto* current = card(); current && family == WidgetFamily::systemMedium && !current->detail.empty())
        rows.push_back(text("detail", current->detail, styled(TextStyle::caption2), mutedColor(), 1));
    return vstackLeading("meetings", 4, std::move(rows));
}

// The children of the badge are stacked in order: fill, ring, then the count on top.
ViewNode CardView::inboxContent() const
{
    auto badge = stack(ViewNode::Kind::zstack, "inboxBadge", 0, {}, {});
    badge.children.push_back(filled(shape("badgeFill", ShapeKind::circle), soft()));
    auto ring = outlined(shape("badgeRing", ShapeKind::circle), tone().withOpacity(0.45), 1.5);
    // The border is drawn inside the inset shape: in the 55-point badge it covers the band from 3
    // to 4.5 points off the edge.
    ring.inset = 3;
    badge.children.push_back(std::move(ring));
    auto count = number("figure", figure(), 28, textColor());
    // Leaves the number 41 of the badge's 55 points, clear of the ring.
    count.padding = EdgeInsets::all(7);
    badge.children.push_back(std::move(count));
    badge = sized(std::move(badge), 55, 55);
    return hstack("inbox", 8, VerticalAlignment::center,
        {std::move(badge), text("label", label(), styled(TextStyle::caption, FontWeight::semibold), textColor(), 2, 0.72)});
}

ViewNode CardView::backdrop() const
{
    auto size = widgetSize(family);
    auto surfaceColor = appearanceColor(entry.snapshot, &Appearance::surface);
    // CardRenderer searches for the role "surface" and paints this fill again under the tiles, so
    // the role must stay. It is also the first child, which puts it beneath the decorations.
    auto surface = filled(shape("surface", ShapeKind::rectangle), surfaceColor ? ViewColor::of(*surfaceColor) : ViewColor::primary().withOpacity(0.06));
    surface.frame.fillWidth = true;
    surface.frame.fillHeight = true;

    // Children sit in the bottom trailing corner, so the offsets below count from there: positive
    // ones push a shape beyond the card's edges, where the renderer's clip cuts it off.
    auto backdrop = stack(ViewNode::Kind::zstack, "backdrop", 0, {HorizontalAlignment::trailing, VerticalAlignment::bottom}, {});
    backdrop.frame.width = size.width;
    backdrop.frame.height = size.height;
    backdrop.accessibilityHidden = true;
    backdrop.children.push_back(std::move(surface));

    // Decorations scale with the shorter side: a card of 150 × 300 gives 108.
    double s = 0.72 * std::min(size.width, size.height);
    auto place = [&](ViewNode node, double x, double y) {
        node.offsetX = x;
        node.offsetY = y;
        backdrop.children.push_back(std::move(node));
    };
    for (int i = 0; i < 3 && kind != CardKind::quick; ++i) {
        switch (kind) {
        // With s = 108 the stripes are 70, 84 and 98 points long, and their lower edges lie 11, 25
        // and 39 points above the bottom of the card. The first one starts 86 points from the
        // trailing edge, which is 108 - 22.
        case CardKind::today:
            // Each stripe starts where it would if it ran 22 points past the trailing edge, but ends, cap and all,
            // where the content ends: a stripe cut off by the card's edge reads as a drawing fault.
            place(sized(filled(shape("decoration", ShapeKind::capsule), tone().withOpacity(0.06)),
                      s + 14 * i - 22 - todayStripesInset, 8),
                -todayStripesInset, -11 - 14 * i);
            break;
        case CardKind::meetings:
            // The rings share one corner of their boxes rather than a centre, so each larger one
            // reaches further up and towards the leading side: 108, 125 and 142 points across for
            // s = 108.
            place(sized(outlined(shape("decoration", ShapeKind::circle), tone().withOpacity(0.11), 2), s + 17 * i, s + 17 * i), 24, 36);
            break;
        case CardKind::inbox: {
            auto frameShape = sized(outlined(shape("decoration", ShapeKind::roundedRectangle, 12), tone().withOpacity(0.11), 2), s, 34);
            // A negative angle turns anticlockwise and lifts the trailing end. Each frame keeps
            // its size and sits 13 points above the one before.
            frameShape.rotationDegrees = -12;
            place(std::move(frameShape), 21, -5 - 13 * i);
            break;
        }
        case CardKind::quick:
            break;
        }
    }
    // The quick card has one large tinted icon instead of three shapes, which is why the loop
    // skips it.
    if (kind == CardKind::quick)
        place(glyph("decoration", "quick", s, tone().withOpacity(0.09)), 14, 20);
    return backdrop;
}
