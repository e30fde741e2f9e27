#pragma once

#include "platform/Once.h"
#include "platform/DocumentApplications.h"

#include <filesystem>
#include <optional>
#include <string>

class Window;

// The "Open with…" sheet: the user picks one of the desktop's applications for a file.
class AppChooser {
public:
    struct Options {
        std::filesystem::path file;
        std::string title;
    };

    virtual ~AppChooser() = default;
    // Shows the chooser as a sheet on the window; done gets the chosen application, or nothing when cancelled.
    virtual void beginSheetModalForWindow(Window&, const Options&, Once<std::optional<FileApplication>> done) = 0;

    // The process's own: the desktop's facility in the app, a double in unit tests.
    static AppChooser& shared();
};
