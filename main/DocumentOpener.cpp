/*
 * Picks by extension alone, never by content, which files skip the application chooser, and titles
 * that chooser.
 */
#include "main/DocumentOpener.h"

#include "base/Url.h"

#include <algorithm>

namespace DocumentOpener {

bool isDirectlyOpenable(const std::filesystem::path& file)
{
    auto extension = file.extension().string();
    // extension() keeps its dot: "README" gives "" and "a." gives ".", both refused, while "a.PDF"
    // becomes "pdf" and matches.
    if (extension.size() < 2)
        return false;
    return std::ranges::find(directlyOpenableExtensions, asciiLower(extension.substr(1)))
        != directlyOpenableExtensions.end();
}

bool opensDirectly(const std::filesystem::path& file, const std::optional<FileApplication>& application)
{
    return application && application->isApplicationBundle() && isDirectlyOpenable(file);
}

std::string chooserTitle(const std::vector<std::string>& preferredLanguages)
{
    std::string language = preferredLanguages.empty() ? "en" : preferredLanguages.front();
    // A prefix test, so "fa-IR" matches as well as "fa".
    if (language.starts_with("fa"))
        return "باز کردن با…";
    if (language.starts_with("tr"))
        return "Birlikte aç…";
    return "Open with…";
}

} // namespace DocumentOpener
