/*
 * Keeps the list of placed widgets and the request for a reload as two files in the shared
 * container. setPlacements writes the list as JSON and placements reads it back, checking the
 * whole record before it returns an entry. requestReload replaces the request file, and a
 * ReloadWatch learns of that through a folder monitor and runs its callback. Nothing but these
 * files passes between the two sides, so their names and the JSON form are the contract to keep.
 */
#include "platform/gtk/desktop/LinuxWidgetCenter.h"

#include "base/FileSystem.h"
#include "base/Folder.h"
#include "base/Json.h"
#include "platform/Container.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

using json = nlohmann::json;

Error containerUnavailable()
{
    return Error {LinuxWidgetCenter::errorDomain, 1, "The shared container is not available."};
}

// Serves both directions: a record that placements cannot accept, and one that setPlacements
// refuses to write because it is too large.
Error invalidRecord()
{
    return Error {LinuxWidgetCenter::errorDomain, 2, "The record of placed widgets is not valid."};
}

// Only joins the name to the folder and does not look whether the file exists, so the first write
// works like later ones.
Result<std::filesystem::path> containerFile(const char* name)
{
    auto container = Container::directory();
    if (!container)
        return failWith(containerUnavailable());
    return *container / name;
}

} // namespace

// The record is reached from the container's own descriptor and read only when it is a regular file within
// its bound: another program of the user can put a pipe, a device or a link in its place, and neither the
// app nor the widget host may then block, fill its memory or read another file.
Result<std::vector<WidgetInfo>> LinuxWidgetCenter::placements()
{
    auto container = Container::directory();
    if (!container)
        return failWith(containerUnavailable());
    // A folder that does not open is a failure, while a missing file inside it counts as an empty
    // list.
    auto folder = Folder::open(*container);
    if (!folder)
        return failWith(folder.error());
    auto bytes = folder->readFile(placementsFileName, maxPlacementsSize);
    if (!bytes) {
        auto& error = bytes.error();
        if (error.domain == "POSIX" && error.code == ENOENT)
            return std::vector<WidgetInfo> {};
        // A link, a folder, a pipe or a device, or too large: not a record.
        if (error.domain == "POSIX" && (error.code == ELOOP || error.code == EISDIR || error.code == EINVAL || error.code == EFBIG))
            return failWith(invalidRecord());
        // Other failures keep their own domain and code, so a caller can tell them from a
        // malformed record.
        return failWith(error);
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw. Valid
    // JSON that is no object, such as 3 or [], is refused as well before the key is looked up.
    auto record = json::parse(*bytes, nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return failWith(invalidRecord());
    auto widgets = Json::array(record, "widgets");
    if (!widgets)
        return failWith(invalidRecord());
    std::vector<WidgetInfo> placed;
    // One entry without its kind or family fails the whole call, since a shortened list would look
    // like a complete one.
    for (auto& widget : **widgets) {
        auto kind = Json::string(widget, "kind");
        auto family = Json::string(widget, "family");
        if (!kind || !family)
            return failWith(invalidRecord());
        placed.push_back(WidgetInfo {std::move(*kind), std::move(*family)});
    }
    return placed;
}

Status LinuxWidgetCenter::setPlacements(const std::vector<WidgetInfo>& widgets)
{
    auto location = containerFile(placementsFileName);
    if (!location)
        return failWith(location.error());
    // Starts as an array so that no widgets is written as []. A default json value would be
    // written as null, which is not the array placements looks for.
    auto list = json::array();
    for (auto& widget : widgets)
        list.push_back({{"kind", widget.kind}, {"family", widget.family}});
    auto text = json {{"widgets", list}}.dump(2) + "\n";
    // The same bound as in placements, measured on the final text with its newline: 65536 bytes
    // still pass, 65537 are refused and the old record stays.
    if (text.size() > maxPlacementsSize)
        return failWith(invalidRecord());
    return FileSystem::writeAtomically(*location, text);
}

Status LinuxWidgetCenter::requestReload()
{
    auto location = containerFile(reloadFileName);
    if (!location)
        return failWith(location.error());
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return FileSystem::writeAtomically(*location, std::to_string(now.count()) + "\n");
}

void LinuxWidgetCenter::reloadAllTimelines()
{
    // The platform's reload has no outcome to report: with no container there are no widgets to reload.
    (void)requestReload();
}

void LinuxWidgetCenter::getCurrentConfigurations(std::function<void(Result<std::vector<WidgetInfo>>)> completion)
{
    completion(placements());
}

// The signal holds this object's address as its data, so it lives on the heap and stays in place
// while its owning pointer moves into the ReloadWatch.
struct LinuxWidgetCenter::ReloadWatch::Monitor {
    GObjectPtr<GFileMonitor> monitor;
    SignalConnection handler;
    std::function<void()> onReload;

    ~Monitor()
    {
        // Disconnected before the cancel and before the members go, so no event can reach changed
        // with a dying object.
        handler.disconnect();
        if (monitor)
            g_file_monitor_cancel(monitor.get());
    }

    // The monitor reports on the whole folder, so a change to the placements record also arrives
    // and must give false here. A null file counts as no match.
    static bool isReloadFile(GFile* file)
    {
        if (!file)
            return false;
        GText name(g_file_get_basename(file));
        return name && std::string_view(name.get()) == reloadFileName;
    }

    static void changed(GFileMonitor*, GFile* file, GFile* otherFile, GFileMonitorEvent event, gpointer data)
    {
        auto* self = static_cast<Monitor*>(data);
        bool request = false;
        switch (event) {
        case G_FILE_MONITOR_EVENT_RENAMED: // the atomic replacement: a temporary file renamed to the name
            // For a rename, file carries the old name and otherFile the new one, so only the
            // latter can match.
            request = isReloadFile(otherFile);
            break;
        case G_FILE_MONITOR_EVENT_MOVED_IN:
        case G_FILE_MONITOR_EVENT_CREATED:
        // A file written in place can raise both CREATED and this event, so onReload has to bear
        // running twice for one request.
        case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
            request = isReloadFile(file);
            break;
        default:
            break;
        }
        if (request)
            self->onReload();
    }
};

LinuxWidgetCenter::ReloadWatch::ReloadWatch(std::unique_ptr<Monitor> monitor) : m_monitor(std::move(monitor)) { }

LinuxWidgetCenter::ReloadWatch::~ReloadWatch() = default;

// onReload must hold a function, because changed calls it without a check.
Result<std::unique_ptr<LinuxWidgetCenter::ReloadWatch>> LinuxWidgetCenter::ReloadWatch::start(std::function<void()> onReload)
{
    auto container = Container::directory();
    if (!container)
        return failWith(containerUnavailable());
    auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(container->c_str()));
    GErrorPtr error;
    // The flag makes GLib send RENAMED and MOVED_IN, which changed relies on.
    auto monitor = GObjectPtr<GFileMonitor>::adopt(
        g_file_monitor_directory(folder.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, error.out()));
    if (!monitor)
        return failWith(Error {errorDomain, error ? error->code : 0, error ? error->message : "Could not watch the shared container."});
    auto watch = std::make_unique<Monitor>();
    watch->monitor = std::move(monitor);
    watch->onReload = std::move(onReload);
    auto* watched = watch->monitor.get();
    // Connected last, when the monitor and the callback are already stored.
    watch->handler = SignalConnection(watched, g_signal_connect(watched, "changed", G_CALLBACK(Monitor::changed), watch.get()));
    return std::unique_ptr<ReloadWatch>(new ReloadWatch(std::move(watch)));
}
