#pragma once

#include <string>

// gettext, with the English text as the key.
namespace Localization {
// Binds the "pelmir" domain to the installed or build-tree translations and the user's locale.
void setUp();
std::string text(const char* key);
}
