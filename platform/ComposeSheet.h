#pragma once

#include "base/Error.h"
#include "platform/ExtensionContext.h"

#include <optional>
#include <string>
#include <string_view>

// The standard compose sheet: a message field, the attachments, Post and Cancel.
class ComposeSheet {
public:
    virtual ~ComposeSheet() = default;

    virtual void setTitle(std::string_view title) = 0;
    virtual void setPlaceholder(std::string_view placeholder) = 0;
    // The message as typed; nothing when the sheet has no message field.
    virtual std::optional<std::string> contentText() const = 0;
    // Asks the controller's isContentValid() again and enables Post by its answer.
    virtual void validateContent() = 0;
    // Nothing when the sheet serves no request.
    virtual ExtensionContext* extensionContext() = 0;

    // Whether the sheet is shown in a window that an alert can be attached to.
    virtual bool hasWindow() const = 0;
    // The standard alert for the error (its text is the error's description), as a sheet over the window.
    virtual void beginErrorAlert(const Error& error) = 0;
};
