// The save and open panels (GtkFileChooserNative: GTK 4.8 has no GtkFileDialog yet) and the "Open with…"
// chooser (GtkAppChooserDialog), each a sheet on its workspace window.

#include "platform/AppChooser.h"
#include "platform/OpenPanel.h"
#include "platform/SavePanel.h"

#include "Config.h"
#include "base/FileSystem.h"
#include "platform/Localization.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/gtk/windows/GtkFileApplication.h"
#include "platform/gtk/windows/GtkPlatformWindow.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The cast is unchecked: the window passed in has to be a GtkPlatformWindow.
GtkWindow* parentOf(Window& window) { return static_cast<GtkPlatformWindow&>(window).gtkWindow(); }

// A sheet waiting for the user: answered once, by the dialog's response or, when its window goes first, with
// nothing.
template <typename Answer>
struct Sheet {
    Once<std::optional<Answer>> done;
    // The reference that keeps the native dialog alive: GTK holds none of its own on a
    // GtkNativeDialog, unlike on a toplevel window.
    GObjectPtr<GObject> dialog;
    SignalConnection parentDestroyed;

    // Disconnects from the window before calling back, so a callback that closes the window does
    // not come round to this sheet again.
    void answer(std::optional<Answer> value)
    {
        parentDestroyed.disconnect();
        if (done)
            done(std::move(value));
    }
};

// Lets go of a dialog from the main loop, out of the signal that is running on it: the dialog's handler holds
// the sheet that holds the dialog, and this is where that circle ends.
void releaseLater(GObjectPtr<GObject>& dialog)
{
    // The idle source takes its own reference and drops it in its destroy notify; the callback
    // itself does nothing. The sheet's pointer is given up here, but the object lasts until the
    // main loop runs again.
    if (auto held = std::move(dialog))
        g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; }, g_object_ref(held.get()), g_object_unref);
}

// Ends the sheet with nothing when its window is destroyed. The window's handler holds the sheet
// only weakly: the strong reference sits in the dialog's response handler (showNative), so a sheet
// already answered is not kept alive by a window that stays open.
template <typename Answer>
void closeWithParent(const std::shared_ptr<Sheet<Answer>>& sheet, GtkWindow* parent)
{
    auto* holder = new std::weak_ptr<Sheet<Answer>>(sheet);
    auto id = g_signal_connect_data(parent, "destroy", gcallback([](GtkWidget*, gpointer data) {
        // The lock keeps the sheet alive to the end of the handler, since destroying the dialog
        // can drop the response handler that owned it.
        if (auto sheet = static_cast<std::weak_ptr<Sheet<Answer>>*>(data)->lock()) {
            if (sheet->dialog)
                gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(sheet->dialog.get()));
            sheet->answer(std::nullopt);
            releaseLater(sheet->dialog);
        }
    }), holder, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Sheet<Answer>>*>(data); },
        GConnectFlags(0));
    // Stored in the sheet so that answer() can cut the connection once the user has responded.
    sheet->parentDestroyed = SignalConnection(parent, id);
}

#if PELMIR_TESTING
// Test-only scripted responder: with PELMIR_TEST_PANELS naming a folder, each panel is appended to
// "shown.jsonl" there instead of being shown, and answered from the main loop with the first line of
// "answers.jsonl": {"path": P} (save), {"paths": [P...]} (open), {"application": "x.desktop"} (chooser),
// {"hold": true} (save: left up until its window goes, then answered with nothing, as a real sheet is) or
// {"cancel": true}; with no answer queued it is cancelled.
std::optional<nlohmann::json> scriptedAnswer(nlohmann::json shown)
{
    // Nothing returned means no script is in force, and the caller goes on to show the real panel.
    // Once a folder is named, there is always an answer, if only a cancel.
    auto* folder = std::getenv("PELMIR_TEST_PANELS");
    if (!folder || !*folder)
        return std::nullopt;
    std::filesystem::path base(folder);
    auto line = shown.dump() + "\n";
    int fd = ::open((base / "shown.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
    nlohmann::json answer = {{"cancel", true}};
    auto answers = FileSystem::readFile(base / "answers.jsonl");
    if (answers && !answers->empty()) {
        // Takes the first line and writes the rest back, so each panel uses up one answer. With
        // {"path":"/tmp/a"} as the first line, end is 17: characters 0 to 16 are parsed and the
        // file keeps what starts at 18. Without a newline, the whole text is the answer and the
        // file is left empty.
        auto end = answers->find('\n');
        // Parsed with exceptions off: a malformed line gives a value that is not an object, so the
        // cancel above stands, and the line is used up all the same.
        auto first = nlohmann::json::parse(answers->substr(0, end), nullptr, false);
        if (first.is_object())
            answer = first;
        (void)FileSystem::writeAtomically(base / "answers.jsonl", end == std::string::npos ? "" : answers->substr(end + 1));
    }
    return answer;
}

// Answers from the main loop, as a real sheet would, never inside the call that showed it.
template <typename Answer>
void answerLater(Once<std::optional<Answer>> done, std::optional<Answer> value)
{
    // On the heap because the answer outlives this call. The idle source owns the pair and frees
    // it in its destroy notify, after the callback has run.
    auto* pending = new std::pair<Once<std::optional<Answer>>, std::optional<Answer>>(std::move(done), std::move(value));
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) {
        auto* pending = static_cast<std::pair<Once<std::optional<Answer>>, std::optional<Answer>>*>(data);
        pending->first(std::move(pending->second));
        return G_SOURCE_REMOVE;
    }, pending, [](gpointer data) {
        delete static_cast<std::pair<Once<std::optional<Answer>>, std::optional<Answer>>*>(data);
    });
}

// Keeps the handler until the window is destroyed, then answers it with nothing.
template <typename Answer>
void answerWhenDestroyed(GtkWindow* parent, Once<std::optional<Answer>> done)
{
    // The callback belongs to the signal connection and is freed with its closure, so nothing else
    // needs to keep track of a held panel.
    g_signal_connect_data(parent, "destroy", gcallback([](GtkWidget*, gpointer data) {
        auto& done = *static_cast<Once<std::optional<Answer>>*>(data);
        if (done)
            done(std::nullopt);
    }), new Once<std::optional<Answer>>(std::move(done)), [](gpointer data, GClosure*) {
        delete static_cast<Once<std::optional<Answer>>*>(data);
    }, GConnectFlags(0));
}

// A cancel, or a path that is not a string, gives nothing, which the caller passes on as a
// dismissed panel.
std::optional<std::filesystem::path> scriptedPath(const nlohmann::json& answer)
{
    if (answer.contains("path") && answer["path"].is_string())
        return std::filesystem::path(answer["path"].get<std::string>());
    return std::nullopt;
}
#endif

// No error is asked for, so a folder the chooser cannot use is passed over and the panel still
// opens.
void setCurrentFolder(GtkFileChooser* chooser, const std::filesystem::path& folder)
{
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(folder.c_str()));
    gtk_file_chooser_set_current_folder(chooser, file.get(), nullptr);
}

class GtkSaveSheet final : public SavePanel {
public:
    void beginSheetModalForWindow(
        Window& window, const Options& options, Once<std::optional<std::filesystem::path>> done) override
    {
#if PELMIR_TESTING
        nlohmann::json shown = {{"panel", "save"}, {"name", options.nameFieldStringValue}};
        // Written as JSON null when the caller asked for no folder, so the key is present in each
        // line.
        shown["directory"] = options.directoryURL ? nlohmann::json(options.directoryURL->string()) : nlohmann::json();
        if (auto answer = scriptedAnswer(std::move(shown))) {
            if (answer->contains("hold") && answer->at("hold") == true)
                answerWhenDestroyed(parentOf(window), std::move(done));
            else
                answerLater(std::move(done), scriptedPath(*answer));
            return;
        }
#endif
        auto* parent = parentOf(window);
        auto* native = gtk_file_chooser_native_new(Localization::text("Save").c_str(), parent,
            GTK_FILE_CHOOSER_ACTION_SAVE, Localization::text("Save").c_str(), Localization::text("Cancel").c_str());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        if (options.directoryURL)
            setCurrentFolder(GTK_FILE_CHOOSER(native), *options.directoryURL);
        // Only a suggestion: the name need not belong to an existing file, and the user can change
        // it.
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), options.nameFieldStringValue.c_str());
        // Shared between this call and the response handler that showNative connects. After this
        // call returns, that handler keeps the sheet, and with it the dialog, alive.
        auto sheet = std::make_shared<Sheet<std::filesystem::path>>();
        sheet->done = std::move(done);
        sheet->dialog = GObjectPtr<GObject>::adopt(G_OBJECT(native));
        closeWithParent(sheet, parent);
        showNative(sheet, [](GtkFileChooser* chooser) -> std::optional<std::filesystem::path> {
            auto file = GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(chooser));
            // A place with no local path, such as some remote mounts, gives null here and ends as
            // if the user had cancelled.
            GText path(file ? g_file_get_path(file.get()) : nullptr);
            return path ? std::optional(std::filesystem::path(path.get())) : std::nullopt;
        });
    }

    std::optional<std::filesystem::path> downloadsDirectory() override
    {
        // The desktop's user-dirs.dirs names it; GLib keeps what it read, so read it afresh each time.
        g_reload_user_special_dirs_cache();
        // Null when no download folder is configured. The string belongs to GLib, so it is copied
        // into the path.
        auto* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        return folder ? std::optional(std::filesystem::path(folder)) : std::nullopt;
    }

    // Shows a file chooser and answers its sheet from the response; the open panel uses it too.
    // `read` turns the chooser's state into the answer and runs only when the user accepts.
    template <typename Answer, typename Read>
    static void showNative(const std::shared_ptr<Sheet<Answer>>& sheet, Read read)
    {
        // This strong reference closes the circle from dialog to handler to sheet to dialog;
        // releaseLater breaks it once an answer is given.
        auto* holder = new std::pair<std::shared_ptr<Sheet<Answer>>, Read>(sheet, read);
        g_signal_connect_data(sheet->dialog.get(), "response", gcallback([](GtkNativeDialog* dialog, int response, gpointer data) {
            auto* holder = static_cast<std::pair<std::shared_ptr<Sheet<Answer>>, Read>*>(data);
            // A copy of its own, so the sheet lasts through the handler even when destroying the
            // dialog lets go of the holder.
            auto sheet = holder->first;
            std::optional<Answer> value;
            // The selection is read before the dialog is destroyed below. Any other response, such
            // as Cancel or closing the panel, leaves the value empty.
            if (response == GTK_RESPONSE_ACCEPT)
                value = holder->second(GTK_FILE_CHOOSER(dialog));
            gtk_native_dialog_destroy(dialog);
            sheet->answer(std::move(value));
            releaseLater(sheet->dialog);
        }), holder, [](gpointer data, GClosure*) {
            delete static_cast<std::pair<std::shared_ptr<Sheet<Answer>>, Read>*>(data);
        }, GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(sheet->dialog.get()));
    }
};

class GtkOpenSheet final : public OpenPanel {
public:
    void beginSheetModalForWindow(
        Window& window, const Options& options, Once<std::optional<std::vector<std::filesystem::path>>> done) override
    {
#if PELMIR_TESTING
        nlohmann::json shown = {{"panel", "open"}, {"multiple", options.allowsMultipleSelection},
            {"directories", options.canChooseDirectories}, {"files", options.canChooseFiles}};
        if (auto answer = scriptedAnswer(std::move(shown))) {
            // Stays empty without a "paths" array, which means cancelled, whereas an empty array
            // answers with an empty list. Entries that are not strings are skipped: ["/a", 3]
            // picks only /a.
            std::optional<std::vector<std::filesystem::path>> picked;
            if (answer->contains("paths") && (*answer)["paths"].is_array()) {
                picked.emplace();
                for (auto& path : (*answer)["paths"])
                    if (path.is_string())
                        picked->emplace_back(path.get<std::string>());
            }
            answerLater(std::move(done), std::move(picked));
            return;
        }
#endif
        auto* parent = parentOf(window);
        // GTK's chooser picks either files or folders, not both at once. Folder mode is used only
        // when files are ruled out; a request for both gets the file mode.
        bool folders = options.canChooseDirectories && !options.canChooseFiles;
        auto* native = gtk_file_chooser_native_new(Localization::text("Open").c_str(), parent,
            folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            Localization::text("Open").c_str(), Localization::text("Cancel").c_str());
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), options.allowsMultipleSelection);
        auto sheet = std::make_shared<Sheet<std::vector<std::filesystem::path>>>();
        sheet->done = std::move(done);
        sheet->dialog = GObjectPtr<GObject>::adopt(G_OBJECT(native));
        closeWithParent(sheet, parent);
        GtkSaveSheet::showNative(sheet, [](GtkFileChooser* chooser) -> std::optional<std::vector<std::filesystem::path>> {
            // The list comes with a reference for the caller, as does each item taken from it, so
            // both are adopted and not referenced again.
            auto files = GObjectPtr<GListModel>::adopt(gtk_file_chooser_get_files(chooser));
            std::vector<std::filesystem::path> picked;
            for (guint index = 0; files && index < g_list_model_get_n_items(files.get()); ++index) {
                auto file = GObjectPtr<GFile>::adopt(G_FILE(g_list_model_get_item(files.get(), index)));
                GText path(g_file_get_path(file.get()));
                // Files without a local path are left out, so an accepted panel can answer with
                // fewer entries than were selected, or with none.
                if (path)
                    picked.emplace_back(path.get());
            }
            return picked;
        });
    }
};

// Needs no Sheet: this dialog is a real toplevel, which GTK keeps alive and destroys along with
// its parent. The callback lives in the response handler's data, and freeing that data covers the
// case of no response.
class GtkApplicationChooser final : public AppChooser {
public:
    void beginSheetModalForWindow(Window& window, const Options& options, Once<std::optional<FileApplication>> done) override
    {
#if PELMIR_TESTING
        nlohmann::json shown = {{"panel", "chooser"}, {"title", options.title}, {"file", options.file.string()}};
        if (auto answer = scriptedAnswer(std::move(shown))) {
            std::optional<FileApplication> chosen;
            if (answer->contains("application") && (*answer)["application"].is_string()) {
                auto id = (*answer)["application"].get<std::string>();
                // An id with no installed desktop entry gives null, which fileApplicationOf turns
                // into no choice.
                auto info = GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(id.c_str()));
                chosen = fileApplicationOf(G_APP_INFO(info.get()));
            }
            answerLater(std::move(done), std::move(chosen));
            return;
        }
#endif
        auto* parent = parentOf(window);
        auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(options.file.c_str()));
        auto* dialog = gtk_app_chooser_dialog_new(
            parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), file.get());
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
        auto* pending = new Once<std::optional<FileApplication>>(std::move(done));
        g_signal_connect_data(dialog, "response", gcallback([](GtkDialog* dialog, int response, gpointer data) {
            auto& done = *static_cast<Once<std::optional<FileApplication>>*>(data);
            std::optional<FileApplication> chosen;
            if (response == GTK_RESPONSE_OK) {
                // Null when no application is selected, and then the answer is nothing even though
                // the user pressed OK.
                auto info = GObjectPtr<GAppInfo>::adopt(gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)));
                chosen = fileApplicationOf(info.get());
            }
            // Answered before the dialog is destroyed, because that frees the handler's data, and
            // the notify below would answer with nothing if no answer had been given.
            if (done)
                done(std::move(chosen));
            gtk_window_destroy(GTK_WINDOW(dialog));
        }), pending, [](gpointer data, GClosure*) {
            // Destroyed with its window before an answer: nothing was chosen.
            auto* done = static_cast<Once<std::optional<FileApplication>>*>(data);
            if (*done)
                (*done)(std::nullopt);
            delete done;
        }, GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dialog));
    }
};

} // namespace

SavePanel& SavePanel::shared()
{
    // Made on the first call and kept for the life of the process. The panel has no fields; what
    // belongs to one showing lives in its sheet or handler data, so one instance can serve several
    // windows.
    static GtkSaveSheet panel;
    return panel;
}

OpenPanel& OpenPanel::shared()
{
    static GtkOpenSheet panel;
    return panel;
}

AppChooser& AppChooser::shared()
{
    static GtkApplicationChooser chooser;
    return chooser;
}
