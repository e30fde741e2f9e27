#pragma once

#include "widgets/TextEngine.h"
#include "widgets/ViewNode.h"

#include <map>
#include <optional>
#include <tuple>
#include <vector>

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
};

// A node with the place it got.
struct LaidOutNode {
    const ViewNode* node = nullptr;
    Rect rect; // after frame and padding: the box its background fills
    Rect content; // where its text, image or shape is drawn, or its children are arranged
    FittedText text; // texts only
    std::vector<LaidOutNode> children;
    std::vector<LaidOutNode> background;
};

// Sizes and places a view tree the way a declarative stack layout does: a parent proposes a size, the
// child answers with the size it takes, stacks share their length out from the least flexible child to
// the most, frames and padding wrap their content, and spacers take what is left.
class ViewLayout {
public:
    struct Proposal {
        std::optional<double> width, height; // nothing: the ideal size
    };
    struct Size {
        double width = 0, height = 0;
    };

    ViewLayout(const TextEngine&, LayoutDirection);

    // Places the node within the box (the node is proposed the box's size), then turns leading into
    // right for a right-to-left layout by mirroring within the box.
    LaidOutNode layout(const ViewNode&, Rect box);
    Size size(const ViewNode&, Proposal);

private:
    struct Distribution {
        std::vector<Proposal> proposals;
        std::vector<Size> sizes;
        Size total;
    };

    Size coreSize(const ViewNode&, Proposal);
    Distribution distribute(const ViewNode& stack, Proposal);
    LaidOutNode place(const ViewNode&, double x, double y, Proposal);
    const FittedText& fitted(const ViewNode& text, std::optional<double> width);

    const TextEngine& m_text;
    LayoutDirection m_direction;
    std::map<std::tuple<const ViewNode*, double, double>, Size> m_sizes;
    std::map<std::pair<const ViewNode*, double>, FittedText> m_texts;
};

void mirror(LaidOutNode&, double left, double right);
