#pragma once

#include "platform/Once.h"

#include <filesystem>
#include <optional>
#include <string>

class Window;

// The desktop's panel that asks the user where to save a file.
class SavePanel {
public:
    struct Options {
        std::string nameFieldStringValue;
        // The folder the panel starts in; none leaves it to the desktop.
        std::optional<std::filesystem::path> directoryURL;
    };

    virtual ~SavePanel() = default;
    // Shows the panel as a sheet on the window; done gets the file the user chose, or nothing when cancelled.
    virtual void beginSheetModalForWindow(
        Window&, const Options&, Once<std::optional<std::filesystem::path>> done) = 0;
    // The user's downloads folder, when the desktop names one.
    virtual std::optional<std::filesystem::path> downloadsDirectory() = 0;

    // The process's own: the desktop's facility in the app, a double in unit tests.
    static SavePanel& shared();
};
