/*
 * Keeps script message handlers in a list by name; lookup scans from the front, so of two handlers
 * under one name the earlier is found, though names() lists both.
 */
#include "platform/WebView.h"

void UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, std::string name)
{
    m_handlers.emplace_back(std::move(name), std::move(handler));
}

ScriptMessageHandler* UserContentController::handler(std::string_view name) const
{
    for (auto& [key, handler] : m_handlers) {
        if (key == name)
            return handler.get();
    }
    return nullptr;
}

std::vector<std::string> UserContentController::names() const
{
    std::vector<std::string> names;
    for (auto& [key, handler] : m_handlers)
        names.push_back(key);
    return names;
}
