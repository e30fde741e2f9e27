#pragma once

#include "base/Error.h"
#include "base/Url.h"
#include "platform/ComposeServiceController.h"
#include "platform/ComposeSheet.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// What the runner lends the controller besides the sheet.
struct ExtensionServices {
    // Runs the work on the main thread, later; callable from any thread.
    std::function<void(std::move_only_function<void()>)> toMainThread;
    // Hands a link to the desktop, which passes it to the program registered for it.
    std::function<void(const Url&)> openURL;
};

// The command line once the runner has read its options: the text given with --text, the other arguments in
// order (as the shell passed them, bytes and all), and the folder relative paths start from.
struct ExtensionCommandLine {
    std::string text;
    std::vector<std::string> operands;
    std::filesystem::path directory;
};

// One item the command line names: a local file or a link.
using ExtensionArgument = std::variant<std::filesystem::path, Url>;

// What the sheet starts with: the message's text and the items, in order.
struct ExtensionInput {
    std::string text;
    std::vector<ExtensionArgument> items;
};

// Makes the sheet's input of the command line, or refuses it; a refusal ends the program before any window.
using ExtensionInputReader = std::function<Result<ExtensionInput>(const ExtensionCommandLine&)>;

using ComposeControllerFactory
    = std::function<std::unique_ptr<ComposeServiceController>(ComposeSheet&, const ExtensionServices&)>;

// Runs the share sheet program: reads the options (--text, --help, --version), hands the rest to the reader,
// then shows the sheet with what it made plus whatever is dropped or pasted on it, served by the controller the
// factory makes. A refused command line is one line on the standard error and status 2. Returns the exit status.
int extensionMain(int argc, char** argv, ExtensionInputReader readInput, ComposeControllerFactory makeController);
