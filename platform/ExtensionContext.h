#pragma once

#include "platform/ItemProvider.h"

#include <memory>
#include <vector>

// One item handed to the share sheet, with its attachments in order.
struct ExtensionItem {
    std::vector<std::shared_ptr<ItemProvider>> attachments;
};

// The request the share sheet serves.
class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;
    virtual std::vector<ExtensionItem> inputItems() const = 0;
    // Ends the request and closes the sheet.
    virtual void completeRequest() = 0;
};
