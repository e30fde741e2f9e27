#pragma once

#include "widgets/ViewNode.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Finding parts of a view tree by role, in tree order (backgrounds before the node's children).
namespace ViewTreeQueries {

inline void walk(const ViewNode& node, const std::function<void(const ViewNode&)>& visit)
{
    visit(node);
    for (auto& background : node.containerBackground)
        walk(background, visit);
    for (auto& background : node.background)
        walk(background, visit);
    for (auto& child : node.children)
        walk(child, visit);
}

inline std::vector<const ViewNode*> all(const ViewNode& tree, std::string_view role)
{
    std::vector<const ViewNode*> found;
    walk(tree, [&](const ViewNode& node) {
        if (node.role == role)
            found.push_back(&node);
    });
    return found;
}

inline const ViewNode* first(const ViewNode& tree, std::string_view role)
{
    auto found = all(tree, role);
    return found.empty() ? nullptr : found.front();
}

// Every text shown, in tree order.
inline std::vector<std::string> texts(const ViewNode& tree)
{
    std::vector<std::string> shown;
    walk(tree, [&](const ViewNode& node) {
        if (node.kind == ViewNode::Kind::text)
            shown.push_back(node.text);
    });
    return shown;
}

} // namespace ViewTreeQueries
