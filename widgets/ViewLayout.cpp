/*
 * Turns a view tree into rectangles by passing offers of space down and sizes back up. size()
 * takes off the padding and asks coreSize() about the content, where distribute() divides a
 * stack's length among its children; place() then repeats the same offers to fix positions.
 * Positions are worked out left to right, and layout() mirrors the finished tree when the
 * direction is right to left. Sizes and fitted texts are cached by node address, so the tree must
 * stay in place and unchanged while a ViewLayout works on it.
 */
#include "widgets/ViewLayout.h"

#include <algorithm>
#include <numeric>

namespace {

// Stands for an unbounded offer when a stack asks how far a child can grow.
constexpr double unbounded = 1e7;
// Cache key for a side with no offer. shrink() and distribute() keep their offers at zero or
// above, so it cannot be mistaken for one of them.
constexpr double idealKey = -1;

using Proposal = ViewLayout::Proposal;
using Size = ViewLayout::Size;

Proposal shrink(Proposal proposal, const EdgeInsets& padding)
{
    // An absent side stays absent, so a question about the ideal size passes through the padding.
    // An offer of 10 with 8 on both sides gives 0, not -6.
    if (proposal.width)
        proposal.width = std::max(0.0, *proposal.width - padding.leading - padding.trailing);
    if (proposal.height)
        proposal.height = std::max(0.0, *proposal.height - padding.top - padding.bottom);
    return proposal;
}

// What a frame offers its content: its fixed sides, else what it was offered.
Proposal frameProposal(const ViewNode& node, Proposal proposal)
{
    if (node.frame.width)
        proposal.width = node.frame.width;
    if (node.frame.height)
        proposal.height = node.frame.height;
    return proposal;
}

// A fixed side wins even over the minimum. Filling needs an offer; without one the content
// decides. With a minimum of 40, content of 25 and an offer of 100, a filling side is 100 and any
// other is 40.
double frameSide(std::optional<double> fixed, bool fill, std::optional<double> minimum, std::optional<double> offered, double content)
{
    if (fixed)
        return *fixed;
    double least = minimum.value_or(0);
    if (fill && offered)
        return std::max(*offered, least);
    return std::max(content, least);
}

// With room 100 and 60 used, the offsets are 0, 20 and 40. Content larger than its room gives a
// negative offset, so it sticks out on both sides when centred and before the start when trailing.
double alignedOffset(double room, double used, int position)
{
    // position: 0 leading/top, 1 centre, 2 trailing/bottom
    return position == 0 ? 0 : position == 1 ? (room - used) / 2 : room - used;
}

int horizontalPosition(HorizontalAlignment alignment)
{
    return alignment == HorizontalAlignment::leading ? 0 : alignment == HorizontalAlignment::center ? 1 : 2;
}

int verticalPosition(VerticalAlignment alignment)
{
    return alignment == VerticalAlignment::top ? 0 : alignment == VerticalAlignment::center ? 1 : 2;
}

} // namespace

ViewLayout::ViewLayout(const TextEngine& text, LayoutDirection direction) : m_text(text), m_direction(direction) { }

const FittedText& ViewLayout::fitted(const ViewNode& node, std::optional<double> width)
{
    auto key = std::make_pair(&node, width.value_or(idealKey));
    auto found = m_texts.find(key);
    if (found == m_texts.end())
        found = m_texts.emplace(key, m_text.fit(node, width, m_direction)).first;
    return found->second;
}

ViewLayout::Size ViewLayout::size(const ViewNode& node, Proposal proposal)
{
    // distribute() asks for a child's size up to three times, and nested stacks multiply that at
    // every level; the cache keeps repeated questions cheap.
    auto key = std::make_tuple(&node, proposal.width.value_or(idealKey), proposal.height.value_or(idealKey));
    if (auto found = m_sizes.find(key); found != m_sizes.end())
        return found->second;
    // Padding lies outside the frame: a frame fixed at 50 with 5 of padding on both sides takes up
    // 60.
    auto inner = shrink(proposal, node.padding);
    auto core = coreSize(node, frameProposal(node, inner));
    Size framed {frameSide(node.frame.width, node.frame.fillWidth, node.frame.minWidth, inner.width, core.width),
        frameSide(node.frame.height, node.frame.fillHeight, node.frame.minHeight, inner.height, core.height)};
    Size result {framed.width + node.padding.leading + node.padding.trailing, framed.height + node.padding.top + node.padding.bottom};
    m_sizes.emplace(key, result);
    return result;
}

ViewLayout::Size ViewLayout::coreSize(const ViewNode& node, Proposal proposal)
{
    switch (node.kind) {
    case ViewNode::Kind::text: {
        // Only the width is passed on, so a text can come out taller than the height it was
        // offered.
        auto& text = fitted(node, proposal.width);
        return {text.width, text.height};
    }
    case ViewNode::Kind::image:
        // An image takes whatever it is offered and nothing when asked for its ideal size, so it
        // needs a frame or an offer to be visible.
        return {proposal.width.value_or(0), proposal.height.value_or(0)};
    case ViewNode::Kind::shape:
        return {proposal.width.value_or(10), proposal.height.value_or(10)};
    case ViewNode::Kind::spacer:
        // Only a stack gives a spacer length, and distribute() does that without coming here.
        return {0, 0};
    case ViewNode::Kind::link:
        return node.children.empty() ? Size {} : size(node.children.front(), proposal);
    case ViewNode::Kind::zstack: {
        Size total;
        // Every child gets the full offer, and the two sides are taken separately, so the width
        // may come from one child and the height from another.
        for (auto& child : node.children) {
            auto childSize = size(child, proposal);
            total.width = std::max(total.width, childSize.width);
            total.height = std::max(total.height, childSize.height);
        }
        return total;
    }
    case ViewNode::Kind::vstack:
    case ViewNode::Kind::hstack:
        return distribute(node, proposal).total;
    }
    return {};
}

// Serves the least flexible children first, so that what they leave goes to those that can grow.
// In a row 100 wide with spacing 10, an icon fixed at 20 and a filling child, 90 is left to share:
// the icon is offered 45 and takes 20, then the other is offered the remaining 70. Proposals are
// returned along with the sizes because place() must repeat them exactly.
ViewLayout::Distribution ViewLayout::distribute(const ViewNode& stack, Proposal proposal)
{
    bool vertical = stack.kind == ViewNode::Kind::vstack;
    auto major = [&](Size s) { return vertical ? s.height : s.width; };
    auto minor = [&](Size s) { return vertical ? s.width : s.height; };
    auto offer = [&](std::optional<double> along) {
        return vertical ? Proposal {proposal.width, along} : Proposal {along, proposal.height};
    };
    auto spacerSize = [&](const ViewNode& spacer, double length) {
        // A spacer keeps its minimum length even when no room is left, and adds nothing across the
        // stack.
        return vertical ? Size {0, std::max(spacer.minLength, length)} : Size {std::max(spacer.minLength, length), 0};
    };
    std::optional<double> length = vertical ? proposal.height : proposal.width;

    auto count = stack.children.size();
    Distribution result;
    result.proposals.resize(count);
    result.sizes.resize(count);
    double spacing = count > 1 ? stack.spacing * double(count - 1) : 0;

    // With no length to share, children take their ideal sizes and spacers shrink to their
    // minimum.
    if (!length) {
        for (std::size_t i = 0; i < count; ++i) {
            auto& child = stack.children[i];
            result.proposals[i] = offer(std::nullopt);
            result.sizes[i] = child.kind == ViewNode::Kind::spacer ? spacerSize(child, 0) : size(child, result.proposals[i]);
        }
    } else {
        std::vector<double> flexibility(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto& child = stack.children[i];
            if (child.kind == ViewNode::Kind::spacer)
                flexibility[i] = unbounded;
            else
                flexibility[i] = major(size(child, offer(unbounded))) - major(size(child, offer(0.0)));
        }
        std::vector<std::size_t> order(count);
        std::iota(order.begin(), order.end(), 0);
        // Equal children keep their tree order, so the outcome is repeatable. Only the order of
        // serving changes; results are stored under the child's own index.
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return flexibility[a] < flexibility[b]; });
        double remaining = *length - spacing;
        auto left = count;
        for (auto i : order) {
            auto& child = stack.children[i];
            // A child may take more than its share and push the remainder below zero; later ones
            // are then offered 0, and the stack's total can exceed its length.
            double share = std::max(0.0, remaining) / double(left);
            result.proposals[i] = offer(share);
            result.sizes[i] = child.kind == ViewNode::Kind::spacer ? spacerSize(child, share) : size(child, result.proposals[i]);
            remaining -= major(result.sizes[i]);
            --left;
        }
    }
    double along = spacing;
    double across = 0;
    for (auto& childSize : result.sizes) {
        along += major(childSize);
        across = std::max(across, minor(childSize));
    }
    result.total = vertical ? Size {across, along} : Size {along, across};
    return result;
}

LaidOutNode ViewLayout::place(const ViewNode& node, double x, double y, Proposal proposal)
{
    // The proposal must be the one the parent measured with; another could give a different size
    // from the room set aside.
    auto outer = size(node, proposal);
    LaidOutNode out;
    out.node = &node;
    out.rect = {x, y, outer.width, outer.height};
    Rect inner {x + node.padding.leading, y + node.padding.top, outer.width - node.padding.leading - node.padding.trailing,
        outer.height - node.padding.top - node.padding.bottom};
    auto offered = frameProposal(node, shrink(proposal, node.padding));
    auto core = coreSize(node, offered);
    // The content can be smaller than its frame: 40 wide in a frame filled to 100 and centred, it
    // starts 30 in.
    out.content = {inner.x + alignedOffset(inner.width, core.width, horizontalPosition(node.frame.alignment.horizontal)),
        inner.y + alignedOffset(inner.height, core.height, verticalPosition(node.frame.alignment.vertical)), core.width, core.height};
    auto& box = out.content;

    switch (node.kind) {
    case ViewNode::Kind::text:
        // Asking with the width used for measuring brings back the same fit, so the drawn scale
        // matches the box.
        out.text = fitted(node, offered.width);
        break;
    case ViewNode::Kind::image:
    case ViewNode::Kind::shape:
    case ViewNode::Kind::spacer:
        break;
    case ViewNode::Kind::link:
        if (!node.children.empty())
            out.children.push_back(place(node.children.front(), box.x, box.y, offered));
        break;
    case ViewNode::Kind::zstack:
        for (auto& child : node.children) {
            // Children align within the box of the largest one, not within the frame; the frame's
            // alignment has already placed that box.
            auto childSize = size(child, offered);
            out.children.push_back(place(child,
                box.x + alignedOffset(box.width, childSize.width, horizontalPosition(node.alignment.horizontal)),
                box.y + alignedOffset(box.height, childSize.height, verticalPosition(node.alignment.vertical)), offered));
        }
        break;
    case ViewNode::Kind::vstack:
    case ViewNode::Kind::hstack: {
        bool vertical = node.kind == ViewNode::Kind::vstack;
        // The same offer gives the same shares as when the stack was measured, so the children
        // fill box exactly along its length.
        auto distribution = distribute(node, offered);
        double along = vertical ? box.y : box.x;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            auto childSize = distribution.sizes[i];
            double childX, childY;
            if (vertical) {
                childX = box.x + alignedOffset(box.width, childSize.width, horizontalPosition(node.alignment.horizontal));
                childY = along;
                along += childSize.height + node.spacing;
            } else {
                childX = along;
                childY = box.y + alignedOffset(box.height, childSize.height, verticalPosition(node.alignment.vertical));
                along += childSize.width + node.spacing;
            }
            auto& child = node.children[i];
            // Spacers are placed directly, since place() would take their size from size() and
            // lose the length they were given here.
            if (child.kind == ViewNode::Kind::spacer) {
                LaidOutNode spacer;
                spacer.node = &child;
                spacer.rect = spacer.content = {childX, childY, childSize.width, childSize.height};
                out.children.push_back(std::move(spacer));
            } else {
                out.children.push_back(place(child, childX, childY, distribution.proposals[i]));
            }
        }
        break;
    }
    }
    // Backgrounds come after the size is settled and are offered the outer rectangle, padding
    // included, so they never affect the node's size.
    for (auto& background : node.background)
        out.background.push_back(place(background, out.rect.x, out.rect.y, Proposal {out.rect.width, out.rect.height}));
    return out;
}

LaidOutNode ViewLayout::layout(const ViewNode& node, Rect box)
{
    auto placed = place(node, box.x, box.y, Proposal {box.width, box.height});
    // Done once at the root, because mirror() goes through the whole tree; doing it in place() as
    // well would flip the inner nodes back.
    if (m_direction == LayoutDirection::rightToLeft)
        mirror(placed, box.x, box.x + box.width);
    return placed;
}

void mirror(LaidOutNode& node, double left, double right)
{
    // Rectangles are absolute, so every level reflects about the same two edges: between 0 and
    // 200, one at 10 with width 50 moves to 140. Heights, widths and vertical positions stay.
    for (auto* rect : {&node.rect, &node.content})
        rect->x = left + right - rect->x - rect->width;
    for (auto& child : node.children)
        mirror(child, left, right);
    for (auto& background : node.background)
        mirror(background, left, right);
}
