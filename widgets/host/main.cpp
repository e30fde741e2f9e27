#include "widgets/host/RenderCommand.h"
#include "widgets/host/WidgetHost.h"

#include <string_view>
#include <vector>

// In builds with the leak checker: fontconfig keeps its font caches until the process ends, by design.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "render")
        return RenderCommand::run(std::span(arguments).subspan(1), WidgetHost::systemLanguage());
    return WidgetHost::run(argc, argv);
}
