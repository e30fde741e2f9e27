#pragma once

#include <span>
#include <string>
#include <string_view>

// "pelmir-widgets render": one card drawn from the current snapshot into a PNG file, for previews and tests.
namespace RenderCommand {

inline constexpr const char* usage =
    "usage: pelmir-widgets render --kind today|meetings|inbox|quick --size small|medium [--preview] [--dark] "
    "[--scale N] --out FILE.png";

// The exit status: 0 when the file was written, 2 for a wrong command line, 1 when drawing or writing failed.
// Messages for the person at the terminal go to the error stream.
int run(std::span<const std::string_view> arguments, const std::string& systemLanguage);

} // namespace RenderCommand
