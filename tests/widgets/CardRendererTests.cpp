/*
 * Renders widget cards to RGBA pixels and checks their colours, positions and transparency against
 * the rectangles the renderer reports for named roles. A test edits a JSON snapshot and hands it
 * to draw(), which decodes it, builds the view tree, lays it out and paints it; the returned Drawn
 * answers questions about both the layout and the pixels. coloured() gives the parts of the
 * palette clearly different colours, so that counting pixels near one of them tells which part was
 * painted. Layout rectangles are in points and the image is in pixels, and the helpers convert
 * between the two. The last test saves pictures instead and checks that each was written.
 */
#include "SnapshotFixture.h"
#include "widgets/CardRenderer.h"
#include "widgets/CardView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace {

using namespace SnapshotFixture;

// Pixels per layout point: a spot 182 points from the left is read from column 364.
constexpr double scale = 2;

// Channels from 0 to 255, held as ints so that the difference of two of them may be negative
// before std::abs.
struct Pixel {
    int red, green, blue, alpha;
};

// A drawn widget, read back pixel by pixel; positions are in layout points.
struct Drawn {
    // Kept beside the pixels so that find() and linkAt() answer from the same layout that was
    // painted.
    std::unique_ptr<CardRenderer> renderer;
    // Four bytes a pixel in the order red, green, blue, alpha, row after row without padding.
    // Stays empty when rendering gave nothing, and then at() must not be called.
    std::vector<unsigned char> rgba;
    // In pixels, not points; rgbaPixels() fills them in through its arguments.
    int width = 0, height = 0;

    // Takes pixel coordinates and checks no range: x must be below width and y below height.
    Pixel at(int x, int y) const
    {
        // In an image 340 pixels wide, pixel (2, 1) starts at byte (1 * 340 + 2) * 4 = 1368. The
        // cast comes first so that the whole product is computed as size_t.
        auto* p = &rgba[(std::size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Rounds down to a whole pixel: 6.7 points become 13.4 and so column 13.
    Pixel atPoint(double x, double y) const { return at(int(x * scale), int(y * scale)); }

    // The pixels within a box (in points) that are close to a colour.
    std::vector<std::pair<int, int>> matching(const Rect& box, Pixel wanted, int tolerance = 40) const
    {
        std::vector<std::pair<int, int>> found;
        // The box is clamped to the image, so callers may pass one that reaches past its edges.
        // The far side is exclusive: from 10 to 20 points means pixels 20 to 39.
        for (int y = std::max(0, int(box.y * scale)); y < std::min(height, int((box.y + box.height) * scale)); ++y) {
            for (int x = std::max(0, int(box.x * scale)); x < std::min(width, int((box.x + box.width) * scale)); ++x) {
                auto p = at(x, y);
                // Pixels that are partly see-through, as along the rounded corners, are skipped.
                // The tolerance holds for each channel by itself: at 40, a pixel of 255, 41, 0 no
                // longer counts as red.
                if (p.alpha > 250 && std::abs(p.red - wanted.red) <= tolerance && std::abs(p.green - wanted.green) <= tolerance
                    && std::abs(p.blue - wanted.blue) <= tolerance)
                    found.emplace_back(x, y);
            }
        }
        return found;
    }
    Rect whole() const { return {0, 0, width / scale, height / scale}; }
};

// The mean column in points, comparable with the rectangles of the layout: pixels around column
// 400 give 200. An empty list gives -1, which would pass as "far left", so callers check the
// number of pixels first.
double meanX(const std::vector<std::pair<int, int>>& pixels)
{
    double sum = 0;
    for (auto& [x, y] : pixels)
        sum += x;
    return pixels.empty() ? -1 : sum / double(pixels.size()) / scale;
}

// `file` is the snapshot as JSON, or nothing for an entry without one. `language` is the user's
// language for the built-in texts, while the layout direction comes from the snapshot's own: a
// Persian file drawn with the default "en" is still mirrored.
Drawn draw(CardKind kind, WidgetFamily family, std::optional<json> file, bool dark = false, bool preview = false,
    CardRenderer::Corners corners = CardRenderer::Corners::rounded, std::string language = "en")
{
    CardEntry shown {now(), file ? std::optional(decoded(*file)) : std::nullopt, preview};
    Drawn drawn;
    drawn.renderer = std::make_unique<CardRenderer>(CardView {kind, shown, family, language}.body(), family,
        dark ? Palette::dark() : Palette::light(), corners);
    auto pixels = drawn.renderer->rgbaPixels(scale, drawn.width, drawn.height);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and
    // the test goes on with an empty `rgba`.
    EXPECT_TRUE(pixels);
    if (pixels)
        drawn.rgba = std::move(*pixels);
    return drawn;
}

// A snapshot with a colour of its own for accent, text, surface, muted and soft. Info is left out,
// so the meetings card takes the accent until a test adds one.
json coloured(std::string language = "en")
{
    auto made = snapshot(language);
    // Replaces the whole appearance instead of merging into it, so no colour of the plain snapshot
    // is left to disturb the counts.
    made["appearance"] = {{"accent", "#FF0000"}, {"text", "#0000FF"}, {"surface", "#FFFFFF"}, {"muted", "#00C8C8"}, {"soft", "#FFE0E0"}};
    return made;
}

// Red is the accent and blue the text colour of coloured(); cyan is its muted #00C8C8, and green
// is the #00AA00 that tests add as info.
const Pixel red {255, 0, 0, 255}, blue {0, 0, 255, 255}, green {0, 170, 0, 255}, cyan {0, 200, 200, 255};

TEST(CardRenderer, PersianMirrorsTheHeading)
{
    for (auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
        for (auto* language : {"en", "fa"}) {
            SCOPED_TRACE(std::string(language) + " " + std::string(familyName(family)));
            auto file = coloured(language);
            file["cards"]["today"]["title"] = language == std::string("fa") ? "کارهای امروز" : "Today";
            auto drawn = draw(CardKind::today, family, file);
            // front() presumes that the role exists, so the names asked for must stay those that
            // CardView gives its nodes.
            auto header = drawn.renderer->find("header").front()->rect;
            auto icon = drawn.matching(header, red);
            // Thin letters are largely soft edges, so they get a wider tolerance: blue mixed with
            // a third of white is 85, 85, 255 and still counts at 90.
            auto title = drawn.matching(header, blue, 90);
            // Without enough ink the means below would say nothing: meanX() gives -1 for no
            // pixels, which would satisfy the left-hand checks.
            ASSERT_GT(icon.size(), 50u);
            ASSERT_GT(title.size(), 20u);
            double middle = drawn.width / scale / 2;
            // Mirrored, the icon leads from the right edge and the title follows on its left, both
            // within the right half.
            if (language == std::string("fa")) {
                EXPECT_GT(meanX(icon), middle);
                EXPECT_GT(meanX(title), middle) << "the title's ink sits on the right";
                EXPECT_GT(meanX(icon), meanX(title));
            } else {
                EXPECT_LT(meanX(icon), middle);
                EXPECT_LT(meanX(icon), meanX(title));
            }
        }
    }
}

TEST(CardRenderer, ToneColoursWhereTheyBelong)
{
    auto file = coloured();
    file["appearance"]["info"] = "#00AA00";
    auto meetings = draw(CardKind::meetings, WidgetFamily::systemSmall, file);
    auto bar = meetings.renderer->find("meetingsBar").front()->content;
    EXPECT_GT(meetings.matching(bar, green, 10).size(), 30u) << "the capsule is drawn in the info colour";
    auto header = meetings.renderer->find("header").front()->rect;
    EXPECT_GT(meetings.matching(header, green, 10).size(), 50u);
    // Looks at the whole card, so red left in any part would be found. Faint tints of red are too
    // pale to match: the soft fill has a green of 224, far above 30.
    EXPECT_TRUE(meetings.matching(meetings.whole(), red, 30).empty()) << "no accent left in the meetings widget";

    auto today = draw(CardKind::today, WidgetFamily::systemSmall, file);
    EXPECT_GT(today.matching(today.renderer->find("header").front()->rect, red, 10).size(), 50u);
    EXPECT_TRUE(today.matching(today.whole(), green, 30).empty());

    // Without info the meetings widget takes the accent.
    file["appearance"].erase("info");
    auto plain = draw(CardKind::meetings, WidgetFamily::systemSmall, file);
    EXPECT_GT(plain.matching(plain.renderer->find("meetingsBar").front()->content, red, 10).size(), 30u);
}

TEST(CardRenderer, TemplateImagesAreTinted)
{
    auto drawn = draw(CardKind::inbox, WidgetFamily::systemSmall, coloured());
    auto icon = drawn.renderer->find("headerIcon").front()->content;
    EXPECT_GT(drawn.matching(icon, red, 10).size(), 100u);
    // Red ink blended with a white surface keeps its red channel at 255, so a pixel near black
    // could only come from the image's own colour.
    EXPECT_TRUE(drawn.matching(icon, Pixel {0, 0, 0, 255}, 60).empty()) << "the drawing's own black never shows";
}

TEST(CardRenderer, BackgroundFillsWithSurfaceOrFallback)
{
    struct Case {
        const char* what;
        const char* surface;
        bool dark;
        int lowest, highest; // grey level of an empty spot
    };
    // A lowest of -1 marks the case whose surface is valid and must come out exactly. The others
    // fall back to a faint tint over the light or dark palette, so they are held to a range of
    // greys.
    const Case cases[] = {
        {"surface colour", "#FFEEDD", false, -1, -1},
        {"malformed surface, light", "red", false, 236, 248},
        {"malformed surface, dark", "red", true, 40, 60},
        {"absent surface, dark", nullptr, true, 40, 60},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The plain snapshot, not coloured(): the absent case needs an appearance without a
        // surface.
        auto file = snapshot();
        if (c.surface)
            file["appearance"]["surface"] = c.surface;
        auto drawn = draw(CardKind::today, WidgetFamily::systemMedium, file, c.dark);
        // Three spots in points with nothing but background on them: above the content, in the
        // left margin, and to the right of the heading.
        for (auto [x, y] : {std::pair {182.0, 6.0}, std::pair {6.0, 85.0}, std::pair {300.0, 30.0}}) {
            auto p = drawn.atPoint(x, y);
            EXPECT_EQ(p.alpha, 255);
            if (c.lowest < 0) {
                EXPECT_EQ(p.red, 0xFF);
                EXPECT_EQ(p.green, 0xEE);
                EXPECT_EQ(p.blue, 0xDD);
            } else {
                EXPECT_GE(p.red, c.lowest);
                EXPECT_LE(p.red, c.highest);
                // Red equal to blue stands for a neutral grey, which a tinted fallback would not
                // give.
                EXPECT_EQ(p.red, p.blue);
            }
        }
        // Outside the rounded corner the widget is transparent.
        EXPECT_EQ(drawn.at(0, 0).alpha, 0);
    }
}

// Where no compositor shows the desktop through the corners, the card fills its square: no pixel is left
// see-through, which such a display would show black.
TEST(CardRenderer, SquareCornersAreOpaque)
{
    struct Case {
        const char* what;
        const char* surface;
        bool dark;
        int lowest, highest; // grey level of the corner
    };
    const Case cases[] = {
        {"surface colour", "#FFEEDD", false, -1, -1},
        {"no surface, light", nullptr, false, 236, 248},
        {"no surface, dark", nullptr, true, 40, 60},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = snapshot();
        if (c.surface)
            file["appearance"]["surface"] = c.surface;
        // Each kind is drawn, since each has decorations of its own painted over the background.
        for (auto kind : allCardKinds) {
            auto drawn = draw(kind, WidgetFamily::systemMedium, file, c.dark, false, CardRenderer::Corners::square);
            // The bottom right corner is left out of the colour check because the decorations are
            // anchored there and may tint it; the count below still covers its opacity.
            for (auto [x, y] : {std::pair {0, 0}, std::pair {drawn.width - 1, 0}, std::pair {0, drawn.height - 1}}) {
                auto p = drawn.at(x, y);
                EXPECT_EQ(p.alpha, 255) << x << "," << y;
                if (c.lowest < 0) {
                    EXPECT_EQ((std::tuple {p.red, p.green, p.blue}), (std::tuple {0xFF, 0xEE, 0xDD}));
                } else {
                    EXPECT_GE(p.red, c.lowest);
                    EXPECT_LE(p.red, c.highest);
                    EXPECT_EQ(p.red, p.blue);
                }
            }
            int seeThrough = 0;
            // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4.
            for (std::size_t i = 3; i < drawn.rgba.size(); i += 4)
                seeThrough += drawn.rgba[i] < 255;
            EXPECT_EQ(seeThrough, 0) << textValue(kind);
        }
        // Rounded, the same card leaves its corners to what is behind it.
        EXPECT_EQ(draw(CardKind::today, WidgetFamily::systemMedium, file, c.dark).at(0, 0).alpha, 0);
    }
}

// The today stripes, drawn red on white so they show: they end inside the card, and no stripe shows through a
// tile's see-through tint, while they still show below the tiles.
TEST(CardRenderer, TodayStripesStayOnTheCardAndOffTheTiles)
{
    for (auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
        for (auto* language : {"en", "fa"}) {
            SCOPED_TRACE(std::string(familyName(family)) + " " + language);
            auto file = snapshot(language);
            file["appearance"] = {{"accent", "#FF0000"}, {"surface", "#FFFFFF"}, {"warning", "#00AA00"}};
            // A second figure is needed for the secondaryTally tile that is looked up below.
            file["cards"]["today"]["secondaryValue"] = "2";
            file["cards"]["today"]["secondaryLabel"] = "overdue";
            file["cards"]["today"]["warning"] = true;
            auto drawn = draw(CardKind::today, family, file, false, false, CardRenderer::Corners::rounded, language);
            auto size = drawn.whole();
            // The accent at 0.06 over white: red stays 255, green and blue become 255 * 0.94,
            // about 240. A tolerance of 4 keeps plain white from matching.
            const Pixel stripe {255, 240, 240, 255};

            // Nothing but the surface in the trailing margin, where the stripes used to run off the card.
            auto margin = Rect {size.width - CardRenderer::contentMargin, size.height / 2, CardRenderer::contentMargin, size.height / 2};
            EXPECT_TRUE(drawn.matching(margin, stripe, 4).empty()) << drawn.matching(margin, stripe, 4).size() << " stripe pixels at the edge";
            auto bottom = drawn.renderer->find("tally").front()->rect;
            // Shows that stripes are drawn at all, without which the checks for their absence
            // would pass on an empty background. The box reaches past the bottom and matching()
            // cuts it off.
            EXPECT_GT(drawn.matching({0, bottom.y + bottom.height + 1, size.width, size.height}, stripe, 4).size(), 200u)
                << "the stripes below the tiles";

            // Within each tile, a row in its bottom padding, where the top stripe passes, and a row in its top
            // padding are the same tint.
            auto stripes = drawn.renderer->find("decoration");
            // Must stop the test on failure, as stripes[2] is read next.
            ASSERT_EQ(stripes.size(), 3u);
            // The third stripe is the topmost, each being shifted 14 points further up than the
            // one before. The rectangle is the place before that shift, so the offset is added to
            // get the row where it is painted.
            double stripeRow = stripes[2]->rect.y + stripes[2]->node->offsetY;
            for (auto* role : {"tally", "secondaryTally"}) {
                SCOPED_TRACE(role);
                auto tile = drawn.renderer->find(role).front()->rect;
                // Both rows lie within the tile's 6 points of padding, so no letter can cross
                // them.
                double low = tile.y + tile.height - 4.5, high = tile.y + 2.5;
                // Confirms that the lower row really runs through the stripe, which is 8 points
                // high; otherwise comparing the rows would prove nothing.
                ASSERT_GT(low, stripeRow);
                ASSERT_LT(low, stripeRow + 8);
                int differing = 0;
                // Starts 10 points in, past the corner radius of 9, and moves by half a point,
                // which is one pixel.
                for (double x = tile.x + 10; x < tile.x + tile.width - 10; x += 0.5) {
                    auto under = drawn.atPoint(x, low), clear = drawn.atPoint(x, high);
                    // Two levels are allowed for rounding. A stripe showing through a red tint of
                    // 0.13 would take green from 222 to 209.
                    differing += std::abs(under.green - clear.green) > 2 || std::abs(under.red - clear.red) > 2;
                }
                EXPECT_EQ(differing, 0) << "pixels of the tile tinted by a stripe";
            }
        }
    }
}

// Runs of the tiles' fills along a row through their tops, within the content.
std::vector<std::pair<int, Pixel>> tileRuns(const Drawn& drawn)
{
    auto* tile = drawn.renderer->find("featuredTile").front();
    int y = int((tile->rect.y + 8) * scale);
    std::vector<std::pair<int, Pixel>> runs;
    // Length of the current run. A run over pixels 100 to 199 ends at x = 200 and is sampled at
    // 150; runs of 20 pixels or fewer are dropped.
    int length = 0;
    // This column counts as surface whatever its colour, so that a tile reaching the edge of the
    // content still ends its run.
    auto end = drawn.width - int(CardRenderer::contentMargin * scale);
    for (int x = int(CardRenderer::contentMargin * scale); x <= end; ++x) {
        auto p = drawn.at(x, y);
        // Needs the pure white surface of coloured(): anything even slightly tinted counts as
        // tile.
        bool surface = x == end || (p.red == 255 && p.green == 255 && p.blue == 255);
        if (!surface) {
            ++length;
        } else if (length) {
            // The fill in the middle of the run, clear of the rounded corners' soft edges.
            if (length > 20)
                runs.emplace_back(length, drawn.at(x - length / 2, y));
            length = 0;
        }
    }
    return runs;
}

TEST(CardRenderer, QuickActionTilesSideBySide)
{
    // The added actions make more than fit, so it is the limit that keeps the medium size at three
    // tiles.
    auto file = coloured();
    file["cards"]["quick"]["actions"].push_back(action("Four", "/Meet", "inbox"));
    file["cards"]["quick"]["actions"].push_back(action("Five", "/Inbox", "quick"));
    auto medium = draw(CardKind::quick, WidgetFamily::systemMedium, file);
    auto runs = tileRuns(medium);
    ASSERT_EQ(runs.size(), 3u) << "three tiles in the medium size";
    EXPECT_NEAR(runs[0].second.green, 0xE0, 3) << "the first tile on the soft fill";
    // Green is the channel to look at, since red over white leaves red at 255: 255 * 0.91 gives
    // 232.
    for (auto i : {1, 2}) // the accent at 0.09 over white
        EXPECT_NEAR(runs[i].second.green, 232, 3);
    EXPECT_EQ(tileRuns(draw(CardKind::quick, WidgetFamily::systemSmall, file)).size(), 1u);

    // A tap on a tile opens its page, anywhere else the widget's.
    auto links = medium.renderer->find("actionLink");
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(medium.renderer->linkAt(links[2]->rect.midX(), links[2]->rect.midY())->text(), "pelmir-widget://app/Calendar");
    EXPECT_EQ(medium.renderer->linkAt(30, 20)->text(), "pelmir-widget://app/MyTasks?widgetAction=new-task");

    // Right to left, the first tile is the rightmost.
    auto persian = draw(CardKind::quick, WidgetFamily::systemMedium, coloured("fa"));
    // Found in the order of the actions, not by position, so index 0 is still the first action
    // although it now lies furthest right.
    auto mirrored = persian.renderer->find("actionLink");
    EXPECT_GT(mirrored[0]->rect.x, mirrored[2]->rect.x);
    EXPECT_EQ(persian.renderer->linkAt(340, 110)->text(), "pelmir-widget://app/MyTasks?widgetAction=new-task");
}

TEST(CardRenderer, WhichTextsAreDrawn)
{
    auto file = coloured();
    auto fresh = draw(CardKind::today, WidgetFamily::systemSmall, file);
    auto footer = fresh.renderer->find("footer");
    ASSERT_EQ(footer.size(), 1u);
    EXPECT_GT(fresh.matching(footer.front()->content, cyan, 60).size(), 20u) << "the footer in the muted colour";
    EXPECT_FALSE(fresh.renderer->find("tally").empty());

    // One millisecond in the past is enough to make the card stale.
    file["cards"]["today"]["validUntil"] = nowMs - 1;
    auto stale = draw(CardKind::today, WidgetFamily::systemSmall, file);
    EXPECT_TRUE(stale.renderer->find("footer").empty());
    EXPECT_TRUE(stale.renderer->find("tally").empty());
    auto label = stale.renderer->find("label");
    ASSERT_EQ(label.size(), 1u);
    EXPECT_GT(stale.matching(label.front()->content, cyan, 60).size(), 20u) << "the refresh text in the muted colour";
    // Nothing is drawn in the text colour below the heading once the card is stale.
    auto header = stale.renderer->find("header").front()->rect;
    // The refresh text is cyan, so blue below the heading would be a figure or label left over
    // from the expired card.
    EXPECT_TRUE(stale.matching({0, header.y + header.height + 2, 170, 170}, blue, 60).empty());
}

TEST(CardRenderer, TextsShrinkThenTruncate)
{
    struct Case {
        const char* figure;
        bool shrunk, truncated;
    };
    // The figure fits, fits once made smaller, or is still too wide at its smallest size and is
    // cut.
    const Case cases[] = {{"5", false, false}, {"1234567", true, false}, {"1234567890123456789", true, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.figure);
        auto file = coloured();
        file["cards"]["today"]["value"] = c.figure;
        auto drawn = draw(CardKind::today, WidgetFamily::systemSmall, file);
        auto* figure = drawn.renderer->find("figure").front();
        EXPECT_EQ(figure->text.scale < 1, c.shrunk);
        EXPECT_GE(figure->text.scale, 0.53);
        EXPECT_EQ(figure->text.truncated, c.truncated);
        auto* tally = drawn.renderer->find("tally").front();
        EXPECT_LE(figure->content.x + figure->content.width, tally->rect.x + tally->rect.width + 0.01);
    }
    // A long title keeps to its line: at 0.72 of its size and cut short, its ink inside the heading.
    auto file = coloured();
    file["cards"]["today"]["title"] = "A heading far too long to fit on a single line of a small widget";
    auto drawn = draw(CardKind::today, WidgetFamily::systemSmall, file);
    auto* title = drawn.renderer->find("title").front();
    EXPECT_TRUE(title->text.truncated);
    // Exact, because a text that is cut has already been taken down to its minimum scale, 0.72 for
    // the title.
    EXPECT_DOUBLE_EQ(title->text.scale, 0.72);
    auto header = drawn.renderer->find("header").front()->rect;
    // Searches the right margin of the 170 point card from one point in, where an overlong title
    // would spill.
    EXPECT_TRUE(drawn.matching({170 - CardRenderer::contentMargin + 1, header.y, CardRenderer::contentMargin, header.height}, blue, 90).empty());
}

TEST(CardRenderer, BrokenIconNamesDrawNothing)
{
    auto file = coloured();
    file["cards"]["quick"]["actions"] = json::array({action("Up", "/Inbox", "../../../../etc/passwd"), action("None", "/Inbox", "no-such-icon")});
    auto drawn = draw(CardKind::quick, WidgetFamily::systemMedium, file);
    // The tiles' own fills are too pale to match red at 60, so a match could only be icon ink.
    for (auto* icon : drawn.renderer->find("actionIcon"))
        EXPECT_TRUE(drawn.matching(icon->content, red, 60).empty());
    EXPECT_FALSE(ImageLibrary::isPlainName("../x"));
    EXPECT_TRUE(ImageLibrary::isPlainName("widget-add"));
}

// One look at every widget in both sizes, light and dark, English and Persian, saved for people to see.
TEST(CardRenderer, SavesEveryLook)
{
    // The folder comes from the build as a macro.
    std::filesystem::path folder = PELMIR_WIDGET_LOOKS_DIR;
    std::filesystem::create_directories(folder);
    for (auto* language : {"en", "fa"}) {
        auto file = snapshot(language);
        // Surface, text and muted are left to their fallbacks, so that the light and dark pictures
        // differ.
        file["appearance"] = {{"accent", "#D1365F"}, {"info", "#2A9D8F"}, {"warning", "#E76F51"}};
        file["cards"]["today"]["secondaryValue"] = "3";
        file["cards"]["today"]["secondaryLabel"] = language == std::string("fa") ? "عقب‌افتاده" : "Overdue";
        file["cards"]["today"]["warning"] = true;
        for (auto kind : allCardKinds) {
            for (auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium}) {
                for (bool dark : {false, true}) {
                    CardEntry shown {now(), decoded(file), false};
                    CardRenderer renderer(CardView {kind, shown, family, language}.body(), family, dark ? Palette::dark() : Palette::light());
                    // Kind, size, theme and language all go into the name; without one of them
                    // pictures would overwrite each other.
                    auto name = std::string(textValue(kind)) + "-" + std::string(familyName(family)) + "-" + (dark ? "dark" : "light") + "-" + language + ".png";
                    EXPECT_TRUE(renderer.writePNG(folder / name, scale)) << name;
                }
            }
        }
    }
}

} // namespace
