/*
 * Turns the start at login on and off by writing or deleting one desktop entry file, whose
 * presence is the only state kept. Turning on builds the entry's text first, so a program path the
 * entry cannot carry fails before the disk is touched; only then is the folder made and the file
 * written.
 */
#include "widgets/host/AutostartEntry.h"

#include "base/FileSystem.h"
#include "base/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace AutostartEntry {
namespace {

constexpr const char* errorDomain = "PelmirWidgetsAutostart";

// The Exec key's quoting: the whole path in double quotes with the four reserved characters escaped, then
// the key file's own escape of the backslash, and "%" doubled so no field code is read into the path.
std::string quotedProgram(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The second pass also doubles the backslashes the first one added: /a$b%c becomes "/a\$b%c"
    // and then "/a\\$b%%c".
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '%')
            escaped += "%%";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

std::filesystem::path location()
{
    return UserFolders::config() / "autostart" / fileName;
}

Result<std::string> text(const std::filesystem::path& program)
{
    auto path = program.string();
    // A relative path would depend on the folder the session starts in, and a line break would end
    // the Exec line early.
    if (!program.is_absolute() || path.find_first_of("\n\r") != std::string::npos || path.find('\0') != std::string::npos)
        return failWith(Error {errorDomain, 1, "The widgets cannot be started from this folder at login."});
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Pelmir Widgets\n"
           "Comment=Shows your Pelmir widgets on the desktop\n"
           "Exec="
        + quotedProgram(path) + " " + loginOption
        + "\n"
          "Icon=pelmir\n"
          "Terminal=false\n"
          "NoDisplay=true\n"
          "X-GNOME-Autostart-enabled=true\n";
}

bool isOn()
{
    // A folder of that name does not count as on, nor does an entry whose attributes cannot be
    // read.
    auto attributes = FileSystem::attributes(location());
    return attributes && attributes->isRegularFile;
}

Status turnOn(const std::filesystem::path& program)
{
    auto entry = text(program);
    if (!entry)
        return failWith(entry.error());
    auto path = location();
    if (auto made = FileSystem::createDirectories(path.parent_path()); !made)
        return made;
    return FileSystem::writeAtomically(path, *entry);
}

Status turnOff()
{
    std::error_code error;
    std::filesystem::remove(location(), error);
    // An entry that is already gone counts as turned off, so turning off twice succeeds.
    if (error && error != std::errc::no_such_file_or_directory)
        return failWith(Error {"POSIX", error.value(), error.message()});
    return {};
}

} // namespace AutostartEntry
