#include "platform/Localization.h"

#include "base/Resources.h"

#include <clocale>
#include <libintl.h>

namespace Localization {

void setUp()
{
    std::setlocale(LC_ALL, "");
    // Translations sit beside the resources: share/locale when installed, locale/ in the build tree.
    auto resources = Resources::directory();
    auto locale = resources.parent_path() / "locale";
    bindtextdomain("pelmir", locale.c_str());
    bind_textdomain_codeset("pelmir", "UTF-8");
    textdomain("pelmir");
}

std::string text(const char* key) { return dgettext("pelmir", key); }

} // namespace Localization
