#include "platform/ExtensionMain.h"

#include "platform/Languages.h"
#include "platform/MainThread.h"
#include "platform/gtk/GtkComposeSheet.h"
#include "platform/gtk/GtkSharedItems.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace {

bool prefersPersian()
{
    auto languages = Languages::preferred();
    return !languages.empty() && languages.front().starts_with("fa");
}

GtkComposeSheet::Texts sheetTexts(bool persian)
{
    if (persian)
        return {"ارسال", "لغو", "پیوست\u200cها", "چسباندن", "حذف", "تأیید", "تصویر چسبانده\u200cشده"};
    return {"Post", "Cancel", "Attachments", "Paste", "Remove", "OK", "Pasted image"};
}

struct Program {
    ComposeControllerFactory makeController;
    ExtensionServices services;
    std::vector<std::shared_ptr<GtkItemProvider>> arguments;
    std::unique_ptr<GtkComposeSheet> sheet;
    std::unique_ptr<ComposeServiceController> controller;

    void activate(GtkApplication* application)
    {
        if (sheet)
            return;
        bool persian = prefersPersian();
        // GTK takes the direction from its own translations, which may not be installed; the sheet's
        // language decides it instead, so the Persian sheet always reads right to left.
        gtk_widget_set_default_direction(persian ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
        sheet = std::make_unique<GtkComposeSheet>(application, sheetTexts(persian));
        for (auto& provider : arguments)
            sheet->attach(provider);
        controller = makeController(*sheet, services);
        sheet->setController(controller.get());
        controller->viewDidLoad();
        sheet->validateContent();
        sheet->present();
    }
};

} // namespace

int extensionMain(int argc, char** argv, ComposeControllerFactory makeController)
{
    Program program;
    program.makeController = std::move(makeController);
    program.services.toMainThread = [](std::move_only_function<void()> work) { MainThread::post(std::move(work)); };
    program.services.openURL = [](const Url& url) {
        // Waits until the desktop has handed the link on: the program may end right after.
        (void)g_app_info_launch_default_for_uri(url.text().c_str(), nullptr, nullptr);
    };
    std::error_code error;
    auto directory = std::filesystem::current_path(error);
    for (int i = 1; i < argc; ++i) {
        if (auto provider = GtkSharedItems::providerForArgument(argv[i], directory))
            program.arguments.push_back(std::move(provider));
    }

    // Not unique: every share gets a sheet and a process of its own.
    auto application = GObjectPtr<GtkApplication>::adopt(gtk_application_new("org.pelmir.Share", G_APPLICATION_NON_UNIQUE));
    g_signal_connect(application.get(), "activate",
        gcallback([](GtkApplication* application, Program* program) { program->activate(application); }), &program);
    // The items were taken from the arguments above; GApplication sees none of them.
    char* arguments[] = {argv[0], nullptr};
    // GTK names X11 windows' WM_CLASS after the program; the desktop ties them to the entry by the id.
    g_set_prgname(g_application_get_application_id(G_APPLICATION(application.get())));
    int status = g_application_run(G_APPLICATION(application.get()), 1, arguments);

    // A cancelled sheet may still have a load under way: let it answer, so its private copy is removed.
    // Its answer is queued before the load counts as done, so one more pass over the queue delivers it.
    while (GtkItemProvider::loadsUnderWay()) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(10'000);
    }
    for (int pass = 0; pass < 100 && g_main_context_iteration(nullptr, FALSE); ++pass) { }
    program.controller.reset();
    program.sheet.reset();
    return status;
}
