/*
 * Stands in for the compose sheet and its extension request at once, so a test can drive a
 * ComposeServiceController without a window. The test fills in the message, items and flags the
 * controller will read, and afterwards inspects the titles, validations, alerts and completions it
 * left behind.
 */
#pragma once

#include "platform/ComposeServiceController.h"
#include "platform/ComposeSheet.h"

#include <optional>
#include <string>
#include <vector>

// A compose sheet that records what the controller does with it, and serves its own request.
class FakeComposeSheet final : public ComposeSheet, public ExtensionContext {
public:
    // Must be set before validateContent() runs, which calls through it unchecked; the sheet does
    // not own it.
    ComposeServiceController* controller = nullptr;

    std::optional<std::string> message;
    std::vector<ExtensionItem> items;
    bool hasRequest = true;
    bool shownInWindow = true;

    std::string title;
    std::string placeholder;
    std::vector<bool> postEnabled; // the answer of each validation, in order
    std::vector<Error> alerts;
    int completions = 0;

    void setTitle(std::string_view text) override { title = text; }
    void setPlaceholder(std::string_view text) override { placeholder = text; }
    std::optional<std::string> contentText() const override { return message; }
    void validateContent() override { postEnabled.push_back(controller->isContentValid()); }
    // The sheet is its own context; with hasRequest off the controller gets null, as if there were
    // no request.
    ExtensionContext* extensionContext() override { return hasRequest ? this : nullptr; }
    bool hasWindow() const override { return shownInWindow; }
    void beginErrorAlert(const Error& error) override { alerts.push_back(error); }

    std::vector<ExtensionItem> inputItems() const override { return items; }
    void completeRequest() override { ++completions; }
};
