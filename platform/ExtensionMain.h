#pragma once

#include "base/Url.h"
#include "platform/ComposeServiceController.h"
#include "platform/ComposeSheet.h"

#include <functional>
#include <memory>

// What the runner lends the controller besides the sheet.
struct ExtensionServices {
    // Runs the work on the main thread, later; callable from any thread.
    std::function<void(std::move_only_function<void()>)> toMainThread;
    // Hands a link to the desktop, which passes it to the program registered for it.
    std::function<void(const Url&)> openURL;
};

using ComposeControllerFactory
    = std::function<std::unique_ptr<ComposeServiceController>(ComposeSheet&, const ExtensionServices&)>;

// Runs the share sheet program: the sheet with the items of the command line (files and links, in order)
// plus whatever is dropped or pasted on it, served by the controller the factory makes. Returns the exit status.
int extensionMain(int argc, char** argv, ComposeControllerFactory makeController);
