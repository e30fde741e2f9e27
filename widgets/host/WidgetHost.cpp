/*
 * Starts the widget host: takes its own option off the command line, ties the application's
 * signals and actions to a board, and runs the main loop until the application quits. The board
 * lives on the stack of run(), and the callbacks hold its bare address, so it has to outlast the
 * application. The actions added here are the ones the gallery's menu and buttons name with
 * "app.".
 */
#include "widgets/host/WidgetHost.h"

#include "platform/gtk/ui/GtkApplicationIcon.h"
#include "widgets/host/AutostartEntry.h"
#include "widgets/host/WidgetBoard.h"

#include <gtk/gtk.h>

#include <cstring>
#include <vector>

namespace WidgetHost {

std::string systemLanguage()
{
    // GLib owns this list, ordered by preference. Only the first name counts, so Persian as a
    // second choice still gives "en".
    auto* names = g_get_language_names();
    if (!names || !names[0])
        return "en";
    std::string_view first = names[0];
    // Cuts off territory, encoding and modifier: "fa_IR.UTF-8" becomes "fa". Without a separator
    // the whole name stays.
    auto language = first.substr(0, first.find_first_of("_.@"));
    return language == "fa" ? "fa" : "en";
}

int run(int argc, char** argv)
{
    // The one option of the host's own, read before GApplication sees the command line.
    std::vector<char*> arguments;
    bool atLogin = false;
    for (int index = 0; index < argc; ++index) {
        // The program's name at index 0 is kept whatever it is.
        if (index > 0 && std::strcmp(argv[index], AutostartEntry::loginOption) == 0)
            atLogin = true;
        else
            arguments.push_back(argv[index]);
    }
    // The array ends with a null as argv does, and the count given to g_application_run() leaves
    // it out: two arguments make a size of 3 and a count of 2.
    arguments.push_back(nullptr);

    // The build decides the name, so the Shell extension's metadata names the same one.
    const char* identifier = PELMIR_WIDGETS_BUS_NAME;
    // One host per session: a second start hands its activation to the running one, which brings the
    // gallery forward.
    auto owned = GObjectPtr<GtkApplication>::adopt(gtk_application_new(identifier, G_APPLICATION_DEFAULT_FLAGS));
    auto* application = owned.get();
    GtkApplicationIcon::useFor(application);
    WidgetBoard board(application, atLogin);
    // GApplication emits startup and shutdown only in the instance that owns the name, so the
    // board of a second start is never started.
    g_signal_connect_swapped(application, "startup", G_CALLBACK(+[](WidgetBoard* shown) { shown->startup(); }), &board);
    g_signal_connect_swapped(application, "activate", G_CALLBACK(+[](WidgetBoard* shown) { shown->activate(); }), &board);
    g_signal_connect_swapped(application, "shutdown", G_CALLBACK(+[](WidgetBoard* shown) { shown->shutdown(); }), &board);

    auto quit = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("quit", nullptr));
    g_signal_connect_swapped(quit.get(), "activate", G_CALLBACK(+[](GApplication* running) { g_application_quit(running); }), application);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit.get()));
    board.m_autostartAction = GObjectPtr<GSimpleAction>::adopt(
        g_simple_action_new_stateful("autostart", nullptr, g_variant_new_boolean(AutostartEntry::isOn())));
    // Once a handler is connected, GSimpleAction no longer sets the requested state itself; the
    // switch follows only when the state is set explicitly.
    g_signal_connect(board.m_autostartAction.get(), "change-state", G_CALLBACK(+[](GSimpleAction*, GVariant* value, gpointer data) {
        static_cast<WidgetBoard*>(data)->setAutostart(g_variant_get_boolean(value));
    }), &board);
    // The application takes its own reference; the board keeps one as well to reach the action
    // later.
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(board.m_autostartAction.get()));
    auto enableExtension = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("enable-desktop-extension", nullptr));
    g_signal_connect_swapped(enableExtension.get(), "activate", G_CALLBACK(+[](WidgetBoard* shown) { shown->enableShellExtension(); }), &board);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(enableExtension.get()));
    const char* accels[] = {"<Primary>q", nullptr};
    gtk_application_set_accels_for_action(application, "app.quit", accels);
#if PELMIR_TESTING
    auto click = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("test-click", G_VARIANT_TYPE("(udd)")));
    auto clicked = +[](GSimpleAction*, GVariant* parameter, gpointer data) {
        guint32 index = 0;
        double x = 0, y = 0;
        // The types must match the format exactly: "u" writes 32 bits and each "d" a double.
        g_variant_get(parameter, "(udd)", &index, &x, &y);
        static_cast<WidgetBoard*>(data)->click(index, x, y);
    };
    g_signal_connect(click.get(), "activate", G_CALLBACK(clicked), &board);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(click.get()));
    auto closeGallery = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("test-close-gallery", nullptr));
    g_signal_connect_swapped(closeGallery.get(), "activate", G_CALLBACK(+[](WidgetBoard* shown) { shown->closeGallery(); }), &board);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(closeGallery.get()));
#endif
    // In a second start this returns soon after the activation was handed over.
    int status = g_application_run(G_APPLICATION(application), int(arguments.size() - 1), arguments.data());
    // Our reference to the application goes while the board it calls back still lives.
    owned.reset();
    return status;
}

} // namespace WidgetHost
