#include "widgets/host/RenderCommand.h"
#include "widgets/host/WidgetHost.h"

#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "render")
        return RenderCommand::run(std::span(arguments).subspan(1), WidgetHost::systemLanguage());
    return WidgetHost::run(argc, argv);
}
