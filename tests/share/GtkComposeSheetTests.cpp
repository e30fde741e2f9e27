// The compose sheet's own window on a real display (run inside tests/e2e/session-run): what it shows with no
// attachments, the message it opens with, and the title of its alert.
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/gtk/share-sheet/GtkComposeSheet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

// The tests find widgets by these words, as label text or as a tooltip, and the alert's title is
// compared with "Could Not Share". A changed text has to be changed in the checks as well.
const GtkComposeSheet::Texts texts {"Post", "Cancel", "Attachments", "Paste", "Remove", "OK", "Pasted image",
    "Could Not Share", "Drop or paste files, links or text here."};

// Runs the body once the application has its display, as the program's own activation does.
void withApplication(std::function<void(GtkApplication*)> body)
{
    // A non-unique application is never handed over to an instance that already runs, so
    // "activate" comes to this process and the body really runs.
    auto application = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new("org.pelmir.ComposeSheetTest", G_APPLICATION_NON_UNIQUE));
    // The handler gets the address of the body parameter, which stays valid because
    // g_application_run does not return before activation is over. The plus sign turns the lambda
    // into the plain function pointer that the cast needs.
    g_signal_connect(application.get(), "activate", G_CALLBACK(+[](GtkApplication* application, gpointer data) {
        (*static_cast<std::function<void(GtkApplication*)>*>(data))(application);
    }), &body);
    char* arguments[] = {const_cast<char*>("compose_sheet_tests"), nullptr};
    g_application_run(G_APPLICATION(application.get()), 1, arguments);
}

// Lets GTK lay out, map and draw until the condition holds, within a bound.
bool settle(const std::function<bool()>& condition)
{
    // The condition is tested before the first turn of the loop, so one that already holds costs
    // nothing. The iteration does not block, so the deadline is still reached when no events
    // arrive. The price is a busy loop while waiting.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// Searches depth first, testing a widget before its children, and returns the first match in that
// order or null. The root itself can be the match.
GtkWidget* find(GtkWidget* root, const std::function<bool(GtkWidget*)>& wanted)
{
    if (wanted(root))
        return root;
    for (auto* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = find(child, wanted))
            return found;
    }
    return nullptr;
}

// The whole text has to be equal, not just contain the words. The type is checked first because
// the search passes over widgets of every kind.
GtkWidget* labelReading(GtkWindow* window, const std::string& text)
{
    return find(GTK_WIDGET(window), [&](GtkWidget* widget) {
        return GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget));
    });
}

// The sheet's window: the application's only one before any alert.
GtkWindow* sheetWindow(GtkApplication* application)
{
    // The list belongs to the application and must not be freed here, unlike the one from
    // gtk_window_list_toplevels below.
    auto* windows = gtk_application_get_windows(application);
    return windows ? GTK_WINDOW(windows->data) : nullptr;
}

// A mapped widget can still have no size, so a height above zero is asked for as well. Null counts
// as not shown.
bool shown(GtkWidget* widget) { return widget && gtk_widget_get_mapped(widget) && gtk_widget_get_height(widget) > 0; }

TEST(GtkComposeSheet, WithNothingAttachedTheListSaysWhatItIsFor)
{
    withApplication([](GtkApplication* application) {
        GtkComposeSheet sheet(application, texts);
        sheet.present();
        auto* window = sheetWindow(application);
        ASSERT_TRUE(window);
        auto* placeholder = labelReading(window, texts.noAttachments);
        ASSERT_TRUE(placeholder) << "the empty list has no words of its own";
        EXPECT_TRUE(settle([&] { return shown(placeholder); })) << "the placeholder is not on the screen";

        sheet.attach(GtkItemProvider::link(*Url::parse("https://example.com/a")));
        EXPECT_TRUE(settle([&] { return !gtk_widget_get_mapped(placeholder); })) << "the placeholder stays beside an item";
        auto* remove = find(GTK_WIDGET(window), [](GtkWidget* widget) {
            // The tooltip is null for widgets without one, so it is tested before it is compared
            // with a string.
            auto* tip = gtk_widget_get_tooltip_text(widget);
            return GTK_IS_BUTTON(widget) && tip && texts.remove == tip;
        });
        ASSERT_TRUE(remove);
        // Emitting the signal runs the button's handlers directly, without a pointer event or
        // input focus.
        g_signal_emit_by_name(remove, "clicked");
        EXPECT_TRUE(settle([&] { return shown(placeholder); })) << "the placeholder does not come back";
        EXPECT_TRUE(sheet.inputItems().at(0).attachments.empty());
    });
}

TEST(GtkComposeSheet, OpensWithTheGivenMessageAndTypingGoesAfterIt)
{
    withApplication([](GtkApplication* application) {
        GtkComposeSheet sheet(application, texts);
        sheet.setPlaceholder("Add a message.");
        sheet.setContentText("Hello from the shell");
        sheet.present();
        auto* window = sheetWindow(application);
        ASSERT_TRUE(window);
        EXPECT_EQ(sheet.contentText(), "Hello from the shell");
        auto* placeholder = labelReading(window, "Add a message.");
        ASSERT_TRUE(placeholder);
        // This reads the widget's own visible flag, which does not depend on the window being
        // mapped, so there is no need to settle first.
        EXPECT_FALSE(gtk_widget_get_visible(placeholder)) << "the field's placeholder is laid over its text";
        auto* field = find(GTK_WIDGET(window), [](GtkWidget* widget) { return GTK_IS_TEXT_VIEW(widget); });
        ASSERT_TRUE(field);
        // The signal inserts where the cursor is. Had the cursor been left at the start, the
        // result would be "!Hello from the shell", so this also checks its position.
        g_signal_emit_by_name(field, "insert-at-cursor", "!");
        EXPECT_EQ(sheet.contentText(), "Hello from the shell!");
    });
}

TEST(GtkComposeSheet, TheAlertHasATitle)
{
    withApplication([](GtkApplication* application) {
        GtkComposeSheet sheet(application, texts);
        sheet.present();
        auto* window = sheetWindow(application);
        sheet.beginErrorAlert(Error {"PelmirShare", 1, "Choose a file up to 250 MB."});
        GtkWindow* alert = nullptr;
        EXPECT_TRUE(settle([&] {
            // The alert is recognised as the toplevel that is not the sheet's window, which is why
            // that window is fetched before the alert begins. The list is a fresh one on each call
            // and is freed, but the windows in it are not owned.
            auto* toplevels = gtk_window_list_toplevels();
            for (auto* list = toplevels; list; list = list->next) {
                if (list->data != window)
                    alert = GTK_WINDOW(list->data);
            }
            g_list_free(toplevels);
            return alert && gtk_widget_get_mapped(GTK_WIDGET(alert));
        }));
        ASSERT_TRUE(alert);
        EXPECT_STREQ(gtk_window_get_title(alert), "Could Not Share");
        EXPECT_EQ(gtk_window_get_transient_for(alert), window);
        EXPECT_TRUE(labelReading(alert, "Choose a file up to 250 MB."));
    });
}

} // namespace
