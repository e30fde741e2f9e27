/*
 * Walks the view tree once, parents before children, keeping the first title, figure and label and
 * all the action labels, and then joins them into the spoken name and description.
 */
#include "widgets/host/CardAccessibility.h"

#include <functional>
#include <optional>
#include <vector>

CardAccessibility CardAccessibility::of(const ViewNode& widget)
{
    std::optional<std::string> title, figure, counted, label;
    std::vector<std::string> actions;
    std::function<void(const ViewNode&)> walk = [&](const ViewNode& node) {
        // Returning here leaves out the whole subtree, not just this node.
        if (node.accessibilityHidden)
            return;
        // Order decides a label's part: after the figure it becomes what is counted, so "3" and
        // "unread" give "3 unread"; before the figure it is kept as the message.
        if (node.kind == ViewNode::Kind::text && !node.text.empty()) {
            if (node.role == "title" && !title)
                title = node.text;
            else if (node.role == "figure" && !figure)
                figure = node.text;
            else if ((node.role == "caption" || node.role == "label") && figure && !counted)
                counted = node.text;
            else if (node.role == "label" && !label)
                label = node.text;
            else if (node.role == "actionLabel")
                actions.push_back(node.text);
        }
        for (auto& child : node.children)
            walk(child);
    };
    walk(widget);

    CardAccessibility spoken;
    spoken.name = title.value_or("");
    if (figure) {
        spoken.description = *figure;
        if (counted)
            spoken.description += " " + *counted;
    } else if (!actions.empty()) {
        for (auto& action : actions)
            spoken.description += (spoken.description.empty() ? "" : ", ") + action;
    } else {
        spoken.description = label.value_or("");
    }
    return spoken;
}
