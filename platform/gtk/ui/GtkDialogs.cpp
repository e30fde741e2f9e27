/*
 * Shows an alert without blocking and hands its outcome to a callback. A heap-held Pending travels
 * with the dialog's response signal and ties the callback to the text entry and the cancel button.
 * The answer comes from a response or, failing that, from the teardown of the signal connection,
 * so a dialog lost with its parent still reports. Testing builds can answer from files first, and
 * then no window is made.
 */
#include "platform/gtk/ui/GtkDialogs.h"

#include "Config.h"
#include "base/FileSystem.h"
#include "platform/gtk/glib/GObjectPtr.h"

#include <glib/gi18n.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace GtkDialogs {
namespace {

// Owned by the response signal's connection, whose destroy notifier deletes it, so it outlives
// show().
struct Pending {
    Once<AlertResponse> done;
    GtkEntry* entry = nullptr;
    int cancelButton = 0; // what closing without a button means: the second button, or the only one
};

#if PELMIR_TESTING
// Test-only scripted responder: with PELMIR_TEST_DIALOGS naming a folder, each dialog is appended to
// "shown.jsonl" there and answered at once with the first line of "answers.jsonl" ({"button":n,"text":s}),
// or with its default button when no answer is queued.
bool answerScripted(const AlertSpec& spec, const std::string& title, Once<AlertResponse>& done)
{
    auto* folder = std::getenv("PELMIR_TEST_DIALOGS");
    if (!folder || !*folder)
        return false;
    std::filesystem::path base(folder);
    nlohmann::json shown = {{"title", title}, {"message", spec.message}, {"informativeText", spec.informativeText}};
    shown["buttons"] = nlohmann::json::array();
    for (auto& button : spec.buttons)
        shown["buttons"].push_back(button.title);
    if (spec.textField)
        shown["textField"] = *spec.textField;
    auto line = shown.dump() + "\n";
    int fd = ::open((base / "shown.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
    AlertResponse response {0, spec.textField.value_or("")};
    auto answers = FileSystem::readFile(base / "answers.jsonl");
    // Takes one answer off the queue: the first line is used and the file rewritten with the rest.
    // Without a newline the whole content is that line and the file ends up empty. A line that is
    // not valid JSON is used up too, leaving button 0 and the prefilled text.
    if (answers && !answers->empty()) {
        auto end = answers->find('\n');
        auto first = nlohmann::json::parse(answers->substr(0, end), nullptr, false);
        if (first.is_object()) {
            response.button = first.value("button", 0);
            response.text = first.value("text", response.text);
        }
        (void)FileSystem::writeAtomically(base / "answers.jsonl", end == std::string::npos ? "" : answers->substr(end + 1));
    }
    done(response);
    return true;
}
#endif

} // namespace

void show(GtkWindow* parent, const AlertSpec& spec, Once<AlertResponse> done, const std::string& title)
{
    auto shownTitle = title.empty() ? std::string(_("Pelmir")) : title;
#if PELMIR_TESTING
    if (answerScripted(spec, shownTitle, done))
        return;
#endif
    auto* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), shownTitle.c_str());
    if (!spec.informativeText.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.informativeText.c_str());
    std::vector<AlertButton> buttons = spec.buttons;
    if (buttons.empty())
        buttons.push_back({_("OK")});
    // GTK lays buttons out from the start; the default (first) button goes last, where users expect it.
    for (int index = int(buttons.size()) - 1; index >= 0; --index)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[index].title.c_str(), index);
    // Response ids are button indices, so 0 is the first button; Enter in the text entry triggers
    // it as well.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    auto* pending = new Pending {std::move(done), nullptr, buttons.size() > 1 ? 1 : 0};
    if (spec.textField) {
        auto* entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(entry), spec.textField->c_str());
        gtk_widget_set_size_request(entry, spec.textFieldWidth, spec.textFieldHeight);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);
        pending->entry = GTK_ENTRY(entry);
    }
    g_signal_connect_data(dialog, "response", gcallback([](GtkDialog* dialog, int response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // GTK's own responses are negative: closing the window gives GTK_RESPONSE_DELETE_EVENT
        // (-4), which becomes 1 with two buttons and 0 with one.
        AlertResponse answer {response < 0 ? pending->cancelButton : response, {}};
        // Read before the window is destroyed, since the entry goes with it.
        if (pending->entry)
            answer.text = gtk_editable_get_text(GTK_EDITABLE(pending->entry));
        if (pending->done)
            pending->done(answer);
        gtk_window_destroy(GTK_WINDOW(dialog));
    }), pending, [](gpointer data, GClosure*) {
        // Also runs after an answer, once the handler has destroyed the window; the test of done
        // keeps that from answering twice. The text stays empty here, as the entry may already be
        // gone.
        auto* pending = static_cast<Pending*>(data);
        // Destroyed with its parent before an answer.
        if (pending->done)
            pending->done(AlertResponse {pending->cancelButton, {}});
        delete pending;
    }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace GtkDialogs
