// A second program for the drop tests: a small window whose content can be dragged to another program, as a
// file manager's files or a browser's link would be. Prints "ready" once its window is on the screen, then
// "drag-cancel" for a drag that dropped nothing and "drag-end" when a drag is over.
//
//   pelmir-drag-source FILE...      drags the files (a file list, offered as text/uri-list); an address among
//                                   them (https://…) is offered in the same list
//   pelmir-drag-source --uri URI    drags one address, as text/uri-list only

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    gtk_init();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE... | --uri URI\n", argv[0]);
        return 2;
    }
    GdkContentProvider* content = nullptr;
    if (!std::strcmp(argv[1], "--uri") && argc == 3) {
        auto text = std::string(argv[2]) + "\r\n";
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        content = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
        g_bytes_unref(bytes);
    } else {
        GSList* files = nullptr;
        for (int index = argc - 1; index >= 1; --index)
            files = g_slist_prepend(files, g_file_new_for_commandline_arg(argv[index]));
        GdkFileList* list = gdk_file_list_new_from_list(files);
        g_slist_free_full(files, g_object_unref);
        GValue value = G_VALUE_INIT;
        g_value_init(&value, GDK_TYPE_FILE_LIST);
        g_value_take_boxed(&value, list);
        content = gdk_content_provider_new_for_value(&value);
        g_value_unset(&value);
    }

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Drag source");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
    GtkWidget* label = gtk_label_new("Drag me");
    gtk_widget_set_hexpand(label, TRUE);
    gtk_widget_set_vexpand(label, TRUE);
    gtk_window_set_child(GTK_WINDOW(window), label);

    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
    gtk_drag_source_set_content(source, content);
    g_object_unref(content);
    g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gboolean, gpointer) {
        std::printf("drag-end\n");
        std::fflush(stdout);
    }), nullptr);
    g_signal_connect(source, "drag-cancel", G_CALLBACK(+[](GtkDragSource*, GdkDrag*, GdkDragCancelReason, gpointer) {
        std::printf("drag-cancel\n");
        std::fflush(stdout);
        return FALSE;
    }), nullptr);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));

    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
    }), nullptr);
    bool done = false;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &done);
    gtk_window_present(GTK_WINDOW(window));
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    return 0;
}
