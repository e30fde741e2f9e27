// The page's notification icons as files for the desktop's notification service.

#include "platform/gtk/engine/GtkNotificationIcons.h"

#include "base/FileSystem.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>

namespace {

// The kept list is never left longer than this; the 33rd address pushes out the oldest one
// together with its file.
constexpr std::size_t keptIcons = 32;
constexpr std::array allowedFormats {"png", "jpeg", "gif", "webp", "bmp", "ico"};
// Bytes go to the loader in pieces, so a refusal raised during one write stops the next: 10000
// bytes would go as 4096, 4096 and 1808.
constexpr gsize chunk = 4096;

// Lives on the stack of decode, which disconnects the handler that points to it before returning.
struct Decoding {
    bool refused = false;
};

// Told the image's sides before anything is allocated for it: too large is stopped there (a size of zero makes
// the loader give up), anything else is scaled to fit the shown side.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data)
{
    auto& decoding = *static_cast<Decoding*>(data);
    auto* format = gdk_pixbuf_loader_get_format(loader);
    GText name(format ? gdk_pixbuf_format_get_name(format) : nullptr);
    bool allowed = name && std::ranges::any_of(allowedFormats, [&](const char* known) { return !std::strcmp(name.get(), known); });
    if (!allowed || width <= 0 || height <= 0 || width > NotificationIcons::maxSide || height > NotificationIcons::maxSide) {
        decoding.refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    int side = NotificationIcons::shownSide;
    if (width > side || height > side) {
        // The longer side sets the scale, which keeps the proportions: 1024 by 512 gives 0.25, so
        // 256 by 128. A very thin image could round down to zero, which would make the loader give
        // up, hence the floor of 1: 2000 by 3 becomes 256 by 1.
        double scale = double(side) / std::max(width, height);
        gdk_pixbuf_loader_set_size(loader, std::max(1, int(width * scale)), std::max(1, int(height * scale)));
    }
}

} // namespace

NotificationIcons& NotificationIcons::shared()
{
    static NotificationIcons icons;
    return icons;
}

GObjectPtr<GdkPixbuf> NotificationIcons::decode(GBytes* bytes)
{
    gsize size = 0;
    auto* data = bytes ? static_cast<const guchar*>(g_bytes_get_data(bytes, &size)) : nullptr;
    if (!data || !size || size > maxBytes)
        return {};
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    Decoding decoding;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(sizePrepared), &decoding);
    bool written = true;
    for (gsize at = 0; at < size && written && !decoding.refused; at += chunk)
        written = gdk_pixbuf_loader_write(loader.get(), data + at, std::min(chunk, size - at), nullptr);
    // Closed even after a failed write, since a loader must be closed before its last reference
    // goes. Closing also ends the data, so an image cut short can still fail here.
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    g_signal_handlers_disconnect_by_data(loader.get(), &decoding);
    if (!written || !closed || decoding.refused)
        return {};
    auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_width(pixbuf) > shownSide || gdk_pixbuf_get_height(pixbuf) > shownSide)
        return {};
    // The loader owns its pixbuf, so the result needs a reference of its own to outlive it.
    return GObjectPtr<GdkPixbuf>::retain(pixbuf);
}

// Asking does not make an entry newer: what is dropped first depends on when the icon was made.
std::optional<std::string> NotificationIcons::kept(const std::string& address) const
{
    auto found = std::ranges::find(m_kept, address, &std::pair<std::string, std::string>::first);
    if (found == m_kept.end())
        return std::nullopt;
    return found->second;
}

// Closed to everyone but the user; what an earlier run left there goes.
std::string NotificationIcons::folder()
{
    // Set only after the sweep below, so the sweep runs once and cannot delete icons kept since.
    // After a failure it stays empty and the next call tries again.
    if (!m_folder.empty())
        return m_folder;
    auto path = std::filesystem::path(g_get_user_runtime_dir()) / "pelmir" / "notification-icons";
    if (!FileSystem::privateDirectory(path.parent_path()) || !FileSystem::privateDirectory(path)) {
        g_warning("Notification icons are not shown: %s is not a private folder", path.c_str());
        return {};
    }
    std::error_code ignored;
    for (auto& entry : std::filesystem::directory_iterator(path, ignored)) {
        // The regular-file test follows links, so links are ruled out separately.
        if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored))
            std::filesystem::remove(entry.path(), ignored);
    }
    m_folder = path.string();
    return m_folder;
}

void NotificationIcons::keep(const std::string& address, const std::string& path)
{
    std::erase_if(m_kept, [&](auto& entry) { return entry.first == address; });
    m_kept.emplace_back(address, path);
    while (m_kept.size() > keptIcons) {
        g_remove(m_kept.front().second.c_str());
        m_kept.pop_front();
    }
}

// The folder and file name are settled on the calling thread, the worker decodes and saves, and
// the task's callback records the file. The kept list is therefore touched only outside the worker
// and needs no lock. Without a folder or bytes, `done` is called before this returns.
void NotificationIcons::make(const std::string& address, GBytes* bytes, std::function<void(std::optional<std::string>)> done)
{
    auto where = folder();
    if (where.empty() || !bytes)
        return done(std::nullopt);
    static std::atomic<unsigned> made = 0;
    struct Work {
        GOwned<GBytes, g_bytes_unref> bytes;
        std::string path;
        std::string address;
        std::function<void(std::optional<std::string>)> done;
        bool written = false;
    };
    // Process id and counter give each request its own file, even when two for the same address
    // overlap.
    auto* work = new Work {GOwned<GBytes, g_bytes_unref>(g_bytes_ref(bytes)),
        where + "/icon-" + std::to_string(getpid()) + "-" + std::to_string(++made) + ".png", address, std::move(done)};
    auto task = GObjectPtr<GTask>::adopt(g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer) {
        auto* work = static_cast<Work*>(g_task_get_task_data(G_TASK(result)));
        // Recorded before `done` runs, so a caller that asks for the address from there already
        // finds it.
        if (work->written)
            NotificationIcons::shared().keep(work->address, work->path);
        work->done(work->written ? std::optional<std::string>(work->path) : std::nullopt);
    }, nullptr));
    // The task owns the work, which thus lasts through both the thread and the callback.
    g_task_set_task_data(task.get(), work, [](gpointer data) { delete static_cast<Work*>(data); });
    g_task_run_in_thread(task.get(), [](GTask*, gpointer, gpointer data, GCancellable*) {
        auto* work = static_cast<Work*>(data);
        auto pixbuf = decode(work->bytes.get());
        work->written = pixbuf && gdk_pixbuf_save(pixbuf.get(), work->path.c_str(), "png", nullptr, nullptr);
        // A save that failed midway may leave part of a file behind.
        if (!work->written)
            g_remove(work->path.c_str());
    });
}
