#include "platform/ExtensionMain.h"

#include "platform/Languages.h"
#include "platform/MainThread.h"
#include "platform/gtk/ui/GtkApplicationIcon.h"
#include "platform/gtk/share-sheet/GtkComposeSheet.h"
#include "platform/gtk/share-sheet/GtkItemProvider.h"

#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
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
        return {"ارسال", "لغو", "پیوست\u200cها", "چسباندن", "حذف", "تأیید", "تصویر چسبانده\u200cشده",
            "اشتراک\u200cگذاری انجام نشد", "فایل\u200cها، پیوندها یا متن را اینجا رها کنید یا بچسبانید."};
    return {"Post", "Cancel", "Attachments", "Paste", "Remove", "OK", "Pasted image", "Could Not Share",
        "Drop or paste files, links or text here."};
}

// One line on the standard error, whatever the text holds: control characters are written as escapes.
void refuse(std::string_view text)
{
    std::string line = "pelmir-share: ";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            line += escape;
        } else
            line += char(c);
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

// The options a desktop program reads, GLib's way: --text TEXT (or --text=TEXT, -t TEXT), --version, --help,
// and "--" before names that start with "-". Nothing when the program has answered already (--version) or
// refused the command line; the status to end with is then in `status`.
std::optional<ExtensionCommandLine> readOptions(int argc, char** argv, int& status)
{
    // The message's text is taken as the bytes given (a filename argument is never converted from the locale's
    // encoding, which fails for anything but ASCII in the C locale); the reader checks it is UTF-8.
    GText text;
    gboolean version = FALSE;
    GOwned<gchar*, g_strfreev> operands;
    GOptionEntry entries[] = {
        {"text", 't', 0, G_OPTION_ARG_FILENAME, text.out(), "The message to post with the items", "TEXT"},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the version and exit", nullptr},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, operands.out(), nullptr, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOwned<GOptionContext, g_option_context_free> context(g_option_context_new("[FILE|ADDRESS…]"));
    g_option_context_set_summary(context.get(),
        "Shares files, web addresses (http, https) and text with your Pelmir workspace: they wait in Pelmir\n"
        "until you choose a person or channel. FILE may also be a file:// address.");
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    GErrorPtr error;
    if (!g_option_context_parse(context.get(), &argc, &argv, error.out())) {
        refuse(std::string(error->message) + " (see pelmir-share --help)");
        status = 2;
        return std::nullopt;
    }
    if (version) {
        std::printf("pelmir-share %s\n", PELMIR_VERSION);
        status = 0;
        return std::nullopt;
    }
    ExtensionCommandLine commandLine;
    commandLine.text = text ? text.get() : "";
    for (auto** operand = operands.get(); operand && *operand; ++operand)
        commandLine.operands.emplace_back(*operand);
    std::error_code ignored;
    commandLine.directory = std::filesystem::current_path(ignored);
    return commandLine;
}

struct Program {
    ComposeControllerFactory makeController;
    ExtensionServices services;
    std::string text;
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
        if (!text.empty())
            sheet->setContentText(text);
        sheet->validateContent();
        sheet->present();
    }
};

} // namespace

int extensionMain(int argc, char** argv, ExtensionInputReader readInput, ComposeControllerFactory makeController)
{
    // GLib's own messages (an unknown option, the help's headings) in the user's language.
    std::setlocale(LC_ALL, "");
    int status = 0;
    auto commandLine = readOptions(argc, argv, status);
    if (!commandLine)
        return status;
    auto input = readInput(*commandLine);
    if (!input) {
        refuse(input.error().description);
        return 2;
    }

    Program program;
    program.text = std::move(input->text);
    for (auto& item : input->items) {
        if (auto* file = std::get_if<std::filesystem::path>(&item))
            program.arguments.push_back(GtkItemProvider::file(*file));
        else
            program.arguments.push_back(GtkItemProvider::link(std::get<Url>(item)));
    }
    program.makeController = std::move(makeController);
    program.services.toMainThread = [](std::move_only_function<void()> work) { MainThread::post(std::move(work)); };
    program.services.openURL = [](const Url& url) {
        // Waits until the desktop has handed the link on: the program may end right after.
        (void)g_app_info_launch_default_for_uri(url.text().c_str(), nullptr, nullptr);
    };

    // Not unique: every share gets a sheet and a process of its own.
    auto application = GObjectPtr<GtkApplication>::adopt(gtk_application_new("org.pelmir.Share", G_APPLICATION_NON_UNIQUE));
    g_signal_connect(application.get(), "activate",
        gcallback([](GtkApplication* application, Program* program) { program->activate(application); }), &program);
    // The items were taken from the arguments above; GApplication sees none of them.
    char* arguments[] = {argv[0], nullptr};
    // GTK names X11 windows' WM_CLASS after the program; the desktop ties them to the entry by the id.
    g_set_prgname(g_application_get_application_id(G_APPLICATION(application.get())));
    GtkApplicationIcon::useFor(application.get());
    status = g_application_run(G_APPLICATION(application.get()), 1, arguments);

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
