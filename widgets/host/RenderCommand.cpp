/*
 * Draws one card to a PNG file without opening a window. The arguments are parsed as a whole
 * first, and a bad one ends the run with the usage text before a provider is asked for anything.
 * The chosen widget's provider then supplies an entry, its content becomes a view tree, and the
 * renderer writes that at the given scale.
 */
#include "widgets/host/RenderCommand.h"

#include "widgets/CardRenderer.h"
#include "widgets/PelmirWidgets.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace RenderCommand {
namespace {

struct Options {
    // Kind and family have no default, so parse can tell when they were left out.
    std::optional<CardKind> kind;
    std::optional<WidgetFamily> family;
    bool preview = false;
    bool dark = false;
    double scale = 2;
    std::string out;
};

std::optional<Options> parse(std::span<const std::string_view> arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        auto argument = arguments[i];
        // Takes the next argument as the option's value and moves the loop past it; an option at
        // the very end gets nothing and fails the parse.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        if (argument == "--kind") {
            auto text = value();
            if (!text || !(options.kind = cardKind(*text)))
                return std::nullopt;
        } else if (argument == "--size") {
            auto text = value();
            if (!text || !(options.family = widgetFamily(*text)))
                return std::nullopt;
        } else if (argument == "--preview") {
            options.preview = true;
        } else if (argument == "--dark") {
            options.dark = true;
        } else if (argument == "--scale") {
            auto text = value();
            if (!text)
                return std::nullopt;
            double scale = 0;
            auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), scale);
            // The whole text has to be a number: "2x" stops at the x and is refused, while 0.25
            // and 8 themselves are accepted.
            if (error != std::errc() || end != text->data() + text->size() || scale < 0.25 || scale > 8)
                return std::nullopt;
            options.scale = scale;
        } else if (argument == "--out") {
            auto text = value();
            if (!text || text->empty())
                return std::nullopt;
            options.out = std::string(*text);
        } else {
            return std::nullopt;
        }
    }
    if (!options.kind || !options.family || options.out.empty())
        return std::nullopt;
    return options;
}

} // namespace

int run(std::span<const std::string_view> arguments, const std::string& systemLanguage)
{
    auto options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "%s\n", usage);
        return 2;
    }
    auto widget = PelmirWidgets::configuration(textValue(*options->kind));
    TimelineContext context {options->preview, *options->family};
    std::optional<CardEntry> entry;
    // A preview is what the gallery shows; otherwise the entry the host shows now.
    if (options->preview) {
        // The entry is read just below, so the provider has to answer before this call returns.
        widget->provider.getSnapshot(context, Once<CardEntry>([&](CardEntry made) { entry = std::move(made); }));
    } else {
        // The first entry is taken as the current one, so the timeline must hold at least one.
        widget->provider.getTimeline(context, Once<Timeline>([&](Timeline timeline) { entry = std::move(timeline.entries.front()); }));
    }
    CardRenderer renderer(widget->content(*entry, *options->family, systemLanguage), *options->family,
        options->dark ? Palette::dark() : Palette::light());
    if (auto written = renderer.writePNG(options->out, options->scale); !written) {
        std::fprintf(stderr, "pelmir-widgets: %s\n", written.error().description.c_str());
        return 1;
    }
    return 0;
}

} // namespace RenderCommand
