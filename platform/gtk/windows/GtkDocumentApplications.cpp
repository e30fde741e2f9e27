// Applications for files on the Linux desktop: desktop entries, found through the shared MIME database and
// the user's and system's default-application lists.

#include "platform/DocumentApplications.h"

#include "platform/MainThread.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/gtk/windows/GtkFileApplication.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <memory>

namespace {

GObjectPtr<GAppInfo> appInfoOf(const FileApplication& application)
{
    if (!application.location.empty())
        return GObjectPtr<GAppInfo>::adopt(
            G_APP_INFO(g_desktop_app_info_new_from_filename(application.location.c_str())));
    if (!application.id.empty())
        return GObjectPtr<GAppInfo>::adopt(G_APP_INFO(g_desktop_app_info_new(application.id.c_str())));
    return {};
}

class GioDocumentApplications final : public DocumentApplications {
public:
    std::optional<FileApplication> applicationToOpen(const std::filesystem::path& file) override
    {
        // The type by the file's name, as the desktop's file manager would pick: the bytes of a downloaded
        // file do not get to choose which program runs.
        auto name = file.filename().string();
        GText type(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
        if (!type)
            return std::nullopt;
        auto info = GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_type(type.get(), FALSE));
        return fileApplicationOf(info.get());
    }

    void open(const std::filesystem::path& file, const FileApplication& application, Once<Status> done) override
    {
        Status result;
        if (auto info = appInfoOf(application)) {
            auto target = GObjectPtr<GFile>::adopt(g_file_new_for_path(file.c_str()));
            GList files {target.get(), nullptr, nullptr};
            GObjectPtr<GAppLaunchContext> context;
            if (auto* display = gdk_display_get_default())
                context = GObjectPtr<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
            GErrorPtr error;
            if (!g_app_info_launch(info.get(), &files, context.get(), error.out()))
                result = failWith(Error {g_quark_to_string(error->domain), error->code, error->message});
        } else {
            result = failWith(Error {"GIO", G_IO_ERROR_NOT_FOUND,
                (application.id.empty() ? application.location.string() : application.id) + ": no such application"});
        }
        // Reported from the main loop, as the desktop's open call reports: never inside the call that asked.
        MainThread::post([done = std::move(done), result]() mutable { done(std::move(result)); });
    }
};

} // namespace

DocumentApplications& DocumentApplications::shared()
{
    static GioDocumentApplications applications;
    return applications;
}
