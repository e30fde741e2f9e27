/*
 * Checks the view tree that CardView builds from a snapshot, a widget size and a language, without
 * drawing anything. changed() edits a fresh snapshot, entry() decodes it into a CardEntry, view()
 * wraps that in an English CardView, and the tests search the tree from body() by role. Two
 * languages are kept apart throughout: the snapshot's decides the layout direction and the sample
 * action labels, the user's decides the other built-in texts. Colours are compared as ViewColor
 * values, before any palette turns them into pixels. The roles and measures expected in these
 * tests are also what the renderer tests build on.
 */
#include "SnapshotFixture.h"
#include "ViewTreeQueries.h"
#include "widgets/CardView.h"
#include "widgets/Translations.h"

#include <gtest/gtest.h>

namespace {

using namespace SnapshotFixture;
using namespace ViewTreeQueries;

constexpr auto small = WidgetFamily::systemSmall;
constexpr auto medium = WidgetFamily::systemMedium;

// Nothing as `file` stands for a widget that has no snapshot. Otherwise the JSON goes through
// decoded(), so malformed values take the decoder's path instead of being set on the model
// directly.
CardEntry entry(std::optional<json> file, bool preview = false)
{
    return CardEntry {now(), file ? std::optional(decoded(*file)) : std::nullopt, preview};
}

// The user's language is fixed to English; a test that needs another one builds its CardView
// itself.
CardView view(CardKind kind, CardEntry shown, WidgetFamily family = small)
{
    return CardView {kind, std::move(shown), family, "en"};
}

// Starts from a new snapshot on each call, so no edit reaches another case. `language` is the one
// written into the snapshot, not the user's.
json changed(const std::function<void(json&)>& change, std::string language = "en")
{
    auto made = snapshot(language);
    change(made);
    return made;
}

// The text must be a valid "#RRGGBB", since the parsed result is dereferenced unchecked. Malformed
// colours belong in the snapshot, not in an expectation.
ViewColor rgb(const char* text) { return ViewColor::of(*Color::parse(text)); }

// The full address the widget opens for a page; `path` brings its own leading slash.
std::string link(const std::string& path) { return "pelmir-widget://app" + path; }

TEST(CardView, EmptyStateWithoutSnapshot)
{
    for (auto kind : allCardKinds) {
        SCOPED_TRACE(std::string(textValue(kind)));
        auto shown = view(kind, entry(std::nullopt));
        auto tree = shown.body();
        // With no card to name itself, the title comes from the kind.
        EXPECT_EQ(first(tree, "title")->text, CardView::defaultTitle(kind));
        EXPECT_EQ(tree.layoutDirection, LayoutDirection::leftToRight);
        EXPECT_EQ(tree.widgetURL->text(), link("/Inbox"));
        // first() gives null when no node has the role, which is how these tests say that a part
        // is absent.
        EXPECT_FALSE(first(tree, "footer"));
        EXPECT_FALSE(first(tree, "figure"));
        auto* label = first(tree, "label");
        // Stops the test when the label is missing, since it is dereferenced from here on.
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text, "Open Pelmir to refresh");
        if (kind == CardKind::meetings) {
            // The capsule stays, with the text under it in the card's own style.
            EXPECT_TRUE(first(tree, "meetingsBar"));
            EXPECT_EQ(label->font, (Font {TextStyle::caption, FontWeight::semibold, 0, false, false}));
            EXPECT_EQ(label->color, ViewColor::primary());
        } else {
            EXPECT_EQ(label->font, (Font {TextStyle::footnote, FontWeight::regular, 0, false, false}));
            EXPECT_EQ(label->color, ViewColor::secondary());
            EXPECT_EQ(label->lineLimit, 2);
        }
        // Everything but the quick actions may be hidden by the host: the label itself or its group.
        auto* group = kind == CardKind::meetings ? first(tree, "meetings") : label;
        EXPECT_EQ(group->privacySensitive, kind != CardKind::quick);
        EXPECT_TRUE(all(tree, "actionLink").empty());
        EXPECT_FALSE(first(tree, "featuredTile"));
    }
}

TEST(CardView, PreviewWithoutSnapshotShowsSamples)
{
    struct Case {
        CardKind kind;
        WidgetFamily family;
        // Every text of the tree in order, the heading first, so a stray text such as a footer
        // fails the comparison too.
        std::vector<std::string> texts;
        // Only the quick actions in the medium size have links of their own; elsewhere the whole
        // widget is one tap target.
        std::size_t links;
    };
    const Case cases[] = {
        {CardKind::today, small, {"Today & Overdue", "4", "Due today", "2", "Overdue"}, 0},
        {CardKind::meetings, medium, {"Next Meetings", "10:30", "Next meeting"}, 0},
        {CardKind::inbox, small, {"Inbox", "6", "Unread"}, 0},
        {CardKind::quick, small, {"Quick Actions", "New task"}, 0},
        {CardKind::quick, medium, {"Quick Actions", "New task", "My Tasks", "Calendar"}, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(textValue(c.kind)) + " " + std::string(familyName(c.family)));
        auto tree = view(c.kind, entry(std::nullopt, true), c.family).body();
        EXPECT_EQ(texts(tree), c.texts);
        EXPECT_EQ(all(tree, "actionLink").size(), c.links);
    }
    auto quick = view(CardKind::quick, entry(std::nullopt, true), medium).body();
    // Collected in tree order, so the comparison also fixes the order of the sample actions.
    std::vector<std::string> icons, urls;
    for (auto* icon : all(quick, "actionIcon"))
        icons.push_back(icon->image);
    for (auto* tile : all(quick, "actionLink"))
        urls.push_back(tile->url->text());
    EXPECT_EQ(icons, (std::vector<std::string> {"widget-add", "widget-today", "widget-calendar"}));
    EXPECT_EQ(urls, (std::vector {link("/MyTasks?widgetAction=new-task"), link("/MyTasks"), link("/Calendar")}));
    // In a preview without a card the widget itself still opens the inbox.
    EXPECT_EQ(quick.widgetURL->text(), link("/Inbox"));
}

TEST(CardView, OnlyExactlyFaIsRightToLeft)
{
    struct Case {
        const char* language;
        bool persian;
    };
    // The match is exact: another case, a region suffix or an empty language all stay left to
    // right.
    const Case cases[] = {{"fa", true}, {"FA", false}, {"fa-IR", false}, {"fa_IR", false}, {"en", false}, {"", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.language);
        // With the quick card gone, the preview falls back to its sample actions, whose labels are
        // what this test reads.
        auto file = changed([](json& s) { s["cards"].erase("quick"); }, c.language);
        // Has to be a preview: without a card an ordinary entry has no actions to show.
        auto shown = view(CardKind::quick, entry(file, true), medium);
        auto tree = shown.body();
        EXPECT_EQ(tree.layoutDirection, c.persian ? LayoutDirection::rightToLeft : LayoutDirection::leftToRight);
        EXPECT_EQ(first(tree, "actionLabel")->text, c.persian ? "کار جدید" : "New task");
        EXPECT_EQ(all(tree, "actionLabel")[2]->text, c.persian ? "تقویم" : "Calendar");
        // The built-in texts follow the user's language, not the snapshot's.
        EXPECT_EQ(first(tree, "title")->text, "Quick Actions");
    }
}

TEST(CardView, BuiltInTextsInTheUsersLanguageSnapshotTextsAsWritten)
{
    // Leaves a valid snapshot holding the inbox card alone, so that today and meetings are missing
    // cards and not a missing snapshot.
    auto file = changed([](json& s) {
        s["cards"] = json::object();
        // These texts are also keys of the translation table: "Due today" is the sample caption
        // that comes out in Persian for the today card below. Were snapshot texts looked up, the
        // inbox label would change as well.
        s["cards"]["inbox"] = card("Inbox", "3", "Due today", "/Inbox");
    });
    // The same as view(), for a user whose language is Persian.
    auto inPersian = [&](CardKind kind, CardEntry shown) { return CardView {kind, std::move(shown), small, "fa"}.body(); };
    auto today = inPersian(CardKind::today, entry(file, true));
    EXPECT_EQ(first(today, "title")->text, Translations::lookup("fa", "Today & Overdue"));
    // The first caption belongs to the main tally, the second to the overdue one.
    EXPECT_EQ(all(today, "caption")[0]->text, "سررسید امروز");
    EXPECT_EQ(all(today, "caption")[1]->text, "عقب‌افتاده");
    auto notPreview = inPersian(CardKind::meetings, entry(file));
    EXPECT_EQ(first(notPreview, "title")->text, "جلسه‌های بعدی");
    // Still English for a Persian user, because this text is taken from the snapshot as written.
    // It stands for a card that is missing or expired while a snapshot exists.
    EXPECT_EQ(first(notPreview, "label")->text, "Reopen the app");
    // Texts from the snapshot are never looked up, even when they match a key.
    auto inbox = inPersian(CardKind::inbox, entry(file));
    EXPECT_EQ(first(inbox, "title")->text, "Inbox");
    EXPECT_EQ(first(inbox, "label")->text, "Due today");
    // With no snapshot at all, the request to open the app is a built-in text and so is
    // translated.
    EXPECT_EQ(first(inPersian(CardKind::inbox, entry(std::nullopt)), "label")->text, "برای به‌روزرسانی، پلمیر را باز کنید");
    // A Persian snapshot on an English desktop lays out right to left but keeps the built-in texts in English.
    auto persianSnapshot = view(CardKind::today, entry(changed([](json& s) { s["cards"] = json::object(); }, "fa"), true)).body();
    EXPECT_EQ(persianSnapshot.layoutDirection, LayoutDirection::rightToLeft);
    EXPECT_EQ(first(persianSnapshot, "title")->text, "Today & Overdue");
    EXPECT_EQ(all(persianSnapshot, "caption")[1]->text, "Overdue");
}

TEST(CardView, ExpiredCardTurnsStaleButKeepsItsTitle)
{
    for (auto kind : allCardKinds) {
        SCOPED_TRACE(std::string(textValue(kind)));
        // Only this one card expires; the snapshot around it stays valid.
        auto file = changed([&](json& s) { s["cards"][std::string(textValue(kind))]["validUntil"] = nowMs - 1; });
        // The medium size, because details and action links appear only there: in the small one
        // their absence would prove nothing about expiry.
        auto shown = view(kind, entry(file), medium);
        auto tree = shown.body();
        EXPECT_EQ(shown.card(), nullptr);
        // card() gives null for an expired card, yet the title is still the one from the file, so
        // the heading is read without regard to expiry.
        EXPECT_EQ(first(tree, "title")->text, file["cards"][std::string(textValue(kind))]["title"]);
        EXPECT_EQ(first(tree, "label")->text, "Reopen the app");
        EXPECT_FALSE(first(tree, "footer"));
        EXPECT_FALSE(first(tree, "detail"));
        EXPECT_TRUE(all(tree, "actionLink").empty());
        // The path of an expired card is not followed; the tap goes to the inbox.
        EXPECT_EQ(tree.widgetURL->text(), link("/Inbox"));
    }
    // The whole snapshot expiring does the same, and the exact instant already counts as expired.
    auto file = changed([](json& s) { s["validUntil"] = nowMs; });
    EXPECT_EQ(view(CardKind::today, entry(file)).card(), nullptr);
}

TEST(CardView, TodayTallies)
{
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool preview;
        std::vector<std::string> texts; // below the heading
        std::optional<ViewColor> secondColor; // nothing: no second tally
    };
    // An empty fourth text is the caption of a second tally whose snapshot gives no
    // secondaryLabel: the node is there, its text is empty. The second figure takes the warning
    // colour only if the card is marked as a warning and the colour is valid; "E76F51" lacks its #
    // and leaves the text colour. In a preview an empty second figure is replaced by the sample's
    // 2 and Overdue, while the first figure stays the snapshot's 5.
    const Case cases[] = {
        {"figure only", [](json&) {}, false, {"5", "Due"}, std::nullopt},
        {"empty value shows the label alone", [](json& s) { s["cards"]["today"]["value"] = ""; }, false, {"Due"}, std::nullopt},
        {"second figure marked as warning", [](json& s) {
             s["appearance"]["warning"] = "#E76F51";
             s["cards"]["today"]["secondaryValue"] = "3";
             s["cards"]["today"]["warning"] = true;
         }, false, {"5", "Due", "3", ""}, rgb("#E76F51")},
        {"second figure without warning", [](json& s) {
             s["appearance"]["warning"] = "#E76F51";
             s["cards"]["today"]["secondaryValue"] = "3";
             s["cards"]["today"]["secondaryLabel"] = "Late";
         }, false, {"5", "Due", "3", "Late"}, ViewColor::primary()},
        {"warning with a malformed colour", [](json& s) {
             s["appearance"]["warning"] = "E76F51";
             s["cards"]["today"]["secondaryValue"] = "3";
             s["cards"]["today"]["warning"] = true;
         }, false, {"5", "Due", "3", ""}, ViewColor::primary()},
        {"warning follows the text colour", [](json& s) {
             s["appearance"]["text"] = "#101010";
             s["cards"]["today"]["secondaryValue"] = "3";
         }, false, {"5", "Due", "3", ""}, rgb("#101010")},
        {"empty second figure", [](json& s) { s["cards"]["today"]["secondaryValue"] = ""; }, false, {"5", "Due"}, std::nullopt},
        {"empty second figure in a preview", [](json& s) { s["cards"]["today"]["secondaryValue"] = ""; }, true, {"5", "Due", "2", "Overdue"},
            ViewColor::primary()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto tree = view(CardKind::today, entry(changed(c.change), c.preview)).body();
        auto shown = texts(tree);
        shown.erase(shown.begin()); // the heading
        // The footer's text comes last, if there is one. It is dropped so that the cases list only
        // the tallies.
        if (!shown.empty() && shown.back() == "Updated 09:41")
            shown.pop_back();
        EXPECT_EQ(shown, c.texts);
        auto* second = first(tree, "secondaryTally");
        // Ties the tile to the expected colour: once this holds, a tile that was found has a
        // colour to compare with.
        ASSERT_EQ(second != nullptr, c.secondColor.has_value());
        // A single text means that the value was empty: the label then stands alone in the style
        // of the empty state, without a tile.
        if (c.texts.size() == 1) {
            EXPECT_EQ(first(tree, "label")->font.style, TextStyle::footnote);
            EXPECT_EQ(first(tree, "label")->color, ViewColor::secondary());
            EXPECT_FALSE(first(tree, "tally"));
        }
        if (second) {
            EXPECT_EQ(first(*second, "figure")->color, *c.secondColor);
            // The tile is tinted with the colour of its own figure, so a warning colours both.
            EXPECT_EQ(second->background.front().fill, c.secondColor->withOpacity(0.11));
        }
    }
}

TEST(CardView, MeetingsDetailOnlyInMedium)
{
    struct Case {
        WidgetFamily family;
        const char* detail;
        bool shown;
    };
    // The small size leaves the detail out, and an empty one gets no node even in the medium size,
    // rather than an empty line.
    const Case cases[] = {{small, "Room 4", false}, {medium, "Room 4", true}, {medium, "", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(familyName(c.family)) + " '" + c.detail + "'");
        auto tree = view(CardKind::meetings, entry(changed([&](json& s) { s["cards"]["meetings"]["detail"] = c.detail; })), c.family).body();
        auto* detail = first(tree, "detail");
        ASSERT_EQ(detail != nullptr, c.shown);
        if (detail) {
            EXPECT_EQ(detail->text, c.detail);
            EXPECT_EQ(detail->font.style, TextStyle::caption2);
            EXPECT_EQ(detail->color, ViewColor::secondary());
        }
        // The time keeps its size in both widget sizes, with or without a detail.
        EXPECT_EQ(first(tree, "figure")->font.size, 31);
    }
}

TEST(CardView, QuickActionTiles)
{
    auto five = changed([](json& s) {
        s["appearance"]["accent"] = "#FF0000";
        s["appearance"]["soft"] = "#00FF00";
        // Chosen to overlap: the first and third share a path, the second leads to a page widgets
        // may not open, and the last two are beyond the limit of three.
        s["cards"]["quick"]["actions"] = json::array({action("One", "/MyTasks", "add"), action("Two", "/Settings", "today"),
            action("Three", "/MyTasks", "calendar"), action("Four", "/Meet", "inbox"), action("Five", "/Inbox", "quick")});
    });
    auto mediumTree = view(CardKind::quick, entry(five), medium).body();
    auto links = all(mediumTree, "actionLink");
    // Must hold before the loop, which indexes the links together with two arrays of three.
    ASSERT_EQ(links.size(), 3u);
    const char* expectedLinks[] = {"/MyTasks", "/Inbox", "/MyTasks"}; // a path that is no widget page opens the inbox
    const bool featured[] = {true, false, true}; // a later tile with the first tile's path is featured too
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(links[i]->url->text(), link(expectedLinks[i]));
        EXPECT_FALSE(links[i]->buttonStyled);
        auto& tile = links[i]->children.front();
        EXPECT_EQ(tile.role, featured[i] ? "featuredTile" : "actionTile");
        // Featured tiles take the soft colour as it is, the others the accent at 0.09. Two unlike
        // colours are set above so that a mix-up shows.
        EXPECT_EQ(tile.background.front().fill, featured[i] ? rgb("#00FF00") : rgb("#FF0000").withOpacity(0.09));
        EXPECT_EQ(first(tile, "actionIcon")->frame.width, 21);
    }
    // A tap beside the tiles opens the page of the first action.
    EXPECT_EQ(mediumTree.widgetURL->text(), link("/MyTasks"));

    auto smallTree = view(CardKind::quick, entry(five), small).body();
    // The small size shows only the first action and gives it no link of its own, since the
    // widget's link already leads to the same page.
    EXPECT_TRUE(all(smallTree, "actionLink").empty());
    ASSERT_EQ(all(smallTree, "featuredTile").size(), 1u);
    EXPECT_FALSE(first(smallTree, "actionTile"));
    EXPECT_EQ(first(smallTree, "actionLabel")->text, "One");
    EXPECT_EQ(first(smallTree, "actionIcon")->frame.width, 27);
    EXPECT_EQ(smallTree.widgetURL->text(), link("/MyTasks"));

    // The widget's link follows the first action, so a page that is not allowed there sends the
    // whole widget to the inbox.
    auto wrongFirst = changed([](json& s) { s["cards"]["quick"]["actions"] = json::array({action("x", "/Settings", "add")}); });
    EXPECT_EQ(view(CardKind::quick, entry(wrongFirst)).tapLink().text(), link("/Inbox"));
    auto none = changed([](json& s) { s["cards"]["quick"]["actions"] = json::array(); });
    auto noneTree = view(CardKind::quick, entry(none), medium).body();
    EXPECT_EQ(noneTree.widgetURL->text(), link("/Inbox"));
    // With an empty list of actions the card's label takes the place of the tiles.
    EXPECT_EQ(first(noneTree, "label")->text, "Pick one");
}

TEST(CardView, TapLinkFollowsTheCardsPath)
{
    struct Case {
        CardKind kind;
        const char* path;
        const char* opened;
    };
    // The query counts as part of the page: "/MyTasks?tab=today-overdue" is opened as written,
    // while the same page with "tab=other" goes to the inbox, as do an unknown page and an empty
    // path.
    const Case cases[] = {
        {CardKind::today, "/MyTasks?tab=today-overdue", "/MyTasks?tab=today-overdue"},
        {CardKind::meetings, "/Meet", "/Meet"},
        {CardKind::inbox, "/Settings", "/Inbox"},
        {CardKind::today, "/MyTasks?tab=other", "/Inbox"},
        {CardKind::meetings, "", "/Inbox"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = changed([&](json& s) { s["cards"][std::string(textValue(c.kind))]["path"] = c.path; });
        EXPECT_EQ(view(c.kind, entry(file)).body().widgetURL->text(), link(c.opened));
    }
}

TEST(CardView, ColoursAndTheirFallbacks)
{
    struct Case {
        const char* what;
        std::optional<json> appearance; // nothing: no snapshot
        CardKind kind;
        // `tone` is the info colour for meetings and the accent for the other kinds. `soft` falls
        // back to the accent at 0.13 and not to the tone: with a red accent and green info, the
        // meetings card has a green tone and a red soft fill.
        ViewColor tone, soft, text, muted, surface;
    };
    // What is expected when the snapshot gives no usable colour; these follow the palette instead
    // of being fixed values.
    auto accent13 = ViewColor::accent().withOpacity(0.13);
    auto faint = ViewColor::primary().withOpacity(0.06);
    // The malformed case tries a name, three digits, five digits, a missing # and seven digits.
    // Its info and accent are both unusable, so the tone falls through both to the default accent.
    const Case cases[] = {
        {"no snapshot", std::nullopt, CardKind::today, ViewColor::accent(), accent13, ViewColor::primary(), ViewColor::secondary(), faint},
        {"empty appearance", json::object(), CardKind::meetings, ViewColor::accent(), accent13, ViewColor::primary(), ViewColor::secondary(), faint},
        {"accent red, meetings without info", json {{"accent", "#ff0000"}}, CardKind::meetings, rgb("#FF0000"),
            rgb("#FF0000").withOpacity(0.13), ViewColor::primary(), ViewColor::secondary(), faint},
        {"info colours the meetings", json {{"accent", "#ff0000"}, {"info", "#00aa00"}}, CardKind::meetings, rgb("#00AA00"),
            rgb("#FF0000").withOpacity(0.13), ViewColor::primary(), ViewColor::secondary(), faint},
        {"info leaves the others", json {{"accent", "#ff0000"}, {"info", "#00aa00"}}, CardKind::inbox, rgb("#FF0000"),
            rgb("#FF0000").withOpacity(0.13), ViewColor::primary(), ViewColor::secondary(), faint},
        {"every colour given", json {{"accent", "#111111"}, {"soft", "#222222"}, {"text", "#333333"}, {"muted", "#444444"}, {"surface", "#555555"}},
            CardKind::quick, rgb("#111111"), rgb("#222222"), rgb("#333333"), rgb("#444444"), rgb("#555555")},
        {"malformed colours fall back", json {{"accent", "red"}, {"info", "#0a0"}, {"soft", "#12345"}, {"text", "123456"}, {"muted", "#1234567"},
                                            {"surface", "red"}},
            CardKind::meetings, ViewColor::accent(), accent13, ViewColor::primary(), ViewColor::secondary(), faint},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<json> file;
        if (c.appearance)
            file = changed([&](json& s) { s["appearance"] = *c.appearance; });
        auto shown = view(c.kind, entry(file));
        // The colours are first asked of the view, then looked for on the nodes of the tree, so a
        // right colour given to the wrong node is caught too.
        EXPECT_EQ(shown.tone(), c.tone);
        EXPECT_EQ(shown.soft(), c.soft);
        EXPECT_EQ(shown.textColor(), c.text);
        EXPECT_EQ(shown.mutedColor(), c.muted);
        auto tree = shown.body();
        EXPECT_EQ(tree.color, c.text);
        EXPECT_EQ(first(tree, "headerIcon")->color, c.tone);
        EXPECT_EQ(first(tree, "title")->color, c.text);
        EXPECT_EQ(first(tree, "surface")->fill, c.surface);
    }
}

TEST(CardView, BuildingBlocks)
{
    // A second figure is added so that the today card holds two tallies, with a spacing between
    // them.
    auto file = changed([](json& s) { s["cards"]["today"]["secondaryValue"] = "1"; });
    auto today = view(CardKind::today, entry(file)).body();
    EXPECT_EQ(today.kind, ViewNode::Kind::vstack);
    EXPECT_EQ(today.spacing, 6);
    EXPECT_EQ(today.alignment.horizontal, HorizontalAlignment::leading);
    EXPECT_TRUE(today.frame.fillWidth && today.frame.fillHeight);
    // Stops the test on any other number, as the children are read by index below.
    ASSERT_EQ(today.children.size(), 4u);
    EXPECT_EQ(today.children[0].role, "header");
    EXPECT_EQ(today.children[1].kind, ViewNode::Kind::spacer);
    // A minimum of zero lets the spacer vanish when the content needs the whole height.
    EXPECT_EQ(today.children[1].minLength, 0);
    EXPECT_EQ(today.children[2].role, "today");
    EXPECT_TRUE(today.children[2].privacySensitive);
    EXPECT_EQ(today.children[3].role, "footer");

    // Points into `today`, as do the pointers from first() below, so the tree is kept in a
    // variable of its own.
    auto& header = today.children[0];
    EXPECT_EQ(header.spacing, 7);
    EXPECT_EQ(header.children[0].image, "widget-today");
    EXPECT_EQ(header.children[0].frame.width, 18);
    EXPECT_TRUE(header.children[0].accessibilityHidden);
    EXPECT_EQ(header.children[1].font, (Font {TextStyle::subheadline, FontWeight::semibold, 0, false, false}));
    EXPECT_EQ(header.children[1].lineLimit, 1);
    // The renderer test for long titles expects this same 0.72, so the two must change together.
    EXPECT_EQ(header.children[1].minimumScale, 0.72);

    auto* tally = first(today, "tally");
    EXPECT_EQ(tally->spacing, 1);
    EXPECT_EQ(tally->padding, EdgeInsets::all(6));
    EXPECT_TRUE(tally->frame.fillWidth);
    EXPECT_EQ(tally->background.front().cornerRadius, 9);
    EXPECT_TRUE(tally->background.front().continuousCorners);
    auto& figure = tally->children[0];
    EXPECT_EQ(figure.font, (Font {TextStyle::figure, FontWeight::semibold, 34, true, true}));
    // Lets the figure shrink from 34 points to about 18 before it is cut, since 34 * 0.53 = 18.02.
    EXPECT_EQ(figure.minimumScale, 0.53);
    EXPECT_EQ(tally->children[1].font, (Font {TextStyle::caption2, FontWeight::semibold, 0, false, false}));
    EXPECT_EQ(tally->children[1].minimumScale, 0.67);
    EXPECT_EQ(first(today, "today")->spacing, 5);

    auto* footer = first(today, "footer");
    EXPECT_EQ(footer->minimumScale, 0.8);
    EXPECT_TRUE(footer->privacySensitive);
    EXPECT_EQ(footer->color, ViewColor::secondary());

    auto inbox = view(CardKind::inbox, entry(snapshot())).body();
    auto* badge = first(inbox, "inboxBadge");
    EXPECT_EQ(badge->frame.width, 55);
    EXPECT_EQ(badge->frame.height, 55);
    auto* ring = first(inbox, "badgeRing");
    EXPECT_EQ(ring->inset, 3);
    // The default accent appears here because the plain snapshot sets none.
    EXPECT_EQ(ring->strokeBorder, (Stroke {ViewColor::accent().withOpacity(0.45), 1.5}));
    EXPECT_EQ(first(inbox, "badgeFill")->fill, ViewColor::accent().withOpacity(0.13));
    EXPECT_EQ(first(inbox, "figure")->padding, EdgeInsets::all(7));
    EXPECT_EQ(first(inbox, "figure")->font.size, 28);
    EXPECT_EQ(first(inbox, "label")->minimumScale, 0.72);
    EXPECT_EQ(first(inbox, "inbox")->spacing, 8);

    auto meetings = view(CardKind::meetings, entry(snapshot())).body();
    auto* bar = first(meetings, "meetingsBar");
    EXPECT_EQ(bar->shape, ShapeKind::capsule);
    EXPECT_EQ(bar->frame.width, 3);
    // The bar has a fixed height and does not stretch with the text beside it.
    EXPECT_EQ(bar->frame.height, 26);
    EXPECT_EQ(first(meetings, "meetings")->spacing, 4);
    EXPECT_EQ(first(meetings, "label")->minimumScale, 0.75);

    // The medium size, so that the tiles stand side by side and the alignment of their row
    // matters.
    auto quick = view(CardKind::quick, entry(snapshot()), medium).body();
    auto* tile = first(quick, "featuredTile");
    EXPECT_EQ(tile->frame.minHeight, 62);
    EXPECT_EQ(tile->padding, EdgeInsets::horizontal(8));
    EXPECT_EQ(tile->background.front().cornerRadius, 12);
    EXPECT_EQ(first(*tile, "actionLabel")->lineLimit, 2);
    EXPECT_EQ(first(*tile, "actionLabel")->minimumScale, 0.75);
    // Aligned at the top, so tiles keep a common upper edge even when one label takes two lines
    // and its neighbour one.
    EXPECT_EQ(first(quick, "quickActions")->alignment.vertical, VerticalAlignment::top);
    // Nothing private is in the quick actions, which hold only names of pages; the today card
    // above and the footer are marked as private.
    EXPECT_FALSE(first(quick, "quickActions")->privacySensitive);
}

TEST(CardView, BackgroundDecorations)
{
    struct Case {
        CardKind kind;
        WidgetFamily family;
        std::size_t shapes;
        // Shape number i is width0 + step * i wide. The today stripes are 84.4, 98.4 and 112.4
        // points wide, all of them 8 high.
        double width0, height0, step; // first shape's size, and how it grows with i
        // Offsets from the bottom trailing corner, where negative values move a shape inwards or
        // up. For today the rows are -11, -25 and -39, so the last stripe is the topmost.
        double x, y0, yStep;
    };
    // The base size, 122.4 points. The medium widget uses the same base as the small one, as the
    // two today rows show.
    const double s = 0.72 * 170;
    const Case cases[] = {
        // The today stripes end 16 points in from the trailing edge, and start as if they ran 22 points past it.
        {CardKind::today, small, 3, s - 38, 8, 14, -16, -11, -14},
        {CardKind::today, medium, 3, s - 38, 8, 14, -16, -11, -14},
        {CardKind::meetings, medium, 3, s, s, 17, 24, 36, 0},
        {CardKind::inbox, small, 3, s, 34, 0, 21, -5, -13},
        {CardKind::quick, small, 1, s, s, 0, 14, 20, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(textValue(c.kind)) + " " + std::string(familyName(c.family)));
        auto tree = view(c.kind, entry(changed([](json& s) { s["appearance"]["accent"] = "#FF0000"; })), c.family).body();
        ASSERT_EQ(tree.containerBackground.size(), 1u);
        auto& backdrop = tree.containerBackground.front();
        EXPECT_EQ(backdrop.alignment, (Alignment {HorizontalAlignment::trailing, VerticalAlignment::bottom}));
        EXPECT_TRUE(backdrop.accessibilityHidden);
        // As wide as the widget itself, so that trailing alignment means the card's own edge.
        EXPECT_EQ(backdrop.frame.width, widgetSize(c.family).width);
        auto shapes = all(backdrop, "decoration");
        ASSERT_EQ(shapes.size(), c.shapes);
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            SCOPED_TRACE(i);
            auto& shape = *shapes[i];
            // The expected size is a product of fractions, so it is compared within floating-point
            // rounding; the offsets are whole numbers and compared exactly.
            EXPECT_DOUBLE_EQ(*shape.frame.width, c.width0 + c.step * double(i));
            // The meetings circles grow in both directions, so their height is checked against the
            // growing width; the other kinds keep one height.
            EXPECT_DOUBLE_EQ(*shape.frame.height, c.kind == CardKind::meetings ? c.width0 + c.step * double(i) : c.height0);
            EXPECT_EQ(shape.offsetX, c.x);
            EXPECT_EQ(shape.offsetY, c.y0 + c.yStep * double(i));
        }
        // Expected for meetings too, as the snapshot has no info colour to take the accent's
        // place.
        auto red = rgb("#FF0000");
        // Only the first shape's look is checked; the loop above has covered size and offset for
        // all of them.
        switch (c.kind) {
        case CardKind::today:
            EXPECT_EQ(shapes[0]->fill, red.withOpacity(0.06));
            EXPECT_EQ(shapes[0]->shape, ShapeKind::capsule);
            break;
        case CardKind::meetings:
            EXPECT_EQ(shapes[0]->strokeBorder, (Stroke {red.withOpacity(0.11), 2}));
            EXPECT_EQ(shapes[0]->shape, ShapeKind::circle);
            break;
        case CardKind::inbox:
            EXPECT_EQ(shapes[0]->strokeBorder, (Stroke {red.withOpacity(0.11), 2}));
            EXPECT_EQ(shapes[0]->cornerRadius, 12);
            EXPECT_EQ(shapes[0]->rotationDegrees, -12);
            break;
        case CardKind::quick:
            EXPECT_EQ(shapes[0]->image, "widget-quick");
            EXPECT_EQ(shapes[0]->color, red.withOpacity(0.09));
            break;
        }
    }
}

} // namespace
