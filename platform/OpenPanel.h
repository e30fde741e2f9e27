#pragma once

#include "platform/Once.h"

#include <filesystem>
#include <optional>
#include <vector>

class Window;

// The desktop's panel that lets the user pick files or folders to open.
class OpenPanel {
public:
    struct Options {
        bool allowsMultipleSelection = false;
        bool canChooseDirectories = false;
        bool canChooseFiles = true;
    };

    virtual ~OpenPanel() = default;
    // Shows the panel as a sheet on the window; done gets what the user picked, or nothing when cancelled.
    virtual void beginSheetModalForWindow(
        Window&, const Options&, Once<std::optional<std::vector<std::filesystem::path>>> done) = 0;

    // The process's own: the desktop's facility in the app, a double in unit tests.
    static OpenPanel& shared();
};
