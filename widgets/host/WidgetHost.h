#pragma once

#include <string>

// pelmir-widgets on the desktop: one instance per session holding the board of the widgets the user placed,
// kept in the widget centre's record, reloaded when the app asks.
namespace WidgetHost {

int run(int argc, char** argv);
// The user's language as the widgets' built-in texts know it: "fa" for Persian, else "en".
std::string systemLanguage();

} // namespace WidgetHost
