#pragma once

#include "platform/ComposeServiceController.h"
#include "platform/ComposeSheet.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "platform/gtk/share-sheet/GtkItemProvider.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

// pelmir-share's compose sheet: a window with the message field, the attachments, Post and Cancel.
// Files, images, links and text join the attachments when dropped on it or pasted into it.
// It also serves the sheet's request: the attachments in order, and closing when the request completes.
class GtkComposeSheet final : public ComposeSheet, public ExtensionContext {
public:
    // The sheet's own words, in the language the program chose.
    struct Texts {
        std::string post;
        std::string cancel;
        std::string attachments;
        std::string paste;
        std::string remove;
        std::string ok;
        std::string pastedImage;
        std::string errorTitle;
        std::string noAttachments;
    };

    GtkComposeSheet(GtkApplication* application, Texts texts);
    ~GtkComposeSheet() override;
    GtkComposeSheet(const GtkComposeSheet&) = delete;
    GtkComposeSheet& operator=(const GtkComposeSheet&) = delete;

    void setController(ComposeServiceController* controller) { m_controller = controller; }
    void present();
    void attach(std::shared_ptr<GtkItemProvider> provider);
    // The message the sheet opens with, as if typed.
    void setContentText(std::string_view text);

    void setTitle(std::string_view title) override;
    void setPlaceholder(std::string_view placeholder) override;
    std::optional<std::string> contentText() const override;
    void validateContent() override;
    ExtensionContext* extensionContext() override { return this; }
    bool hasWindow() const override { return !m_closed; }
    void beginErrorAlert(const Error& error) override;

    std::vector<ExtensionItem> inputItems() const override;
    void completeRequest() override;

private:
    void build();
    void post();
    void closeRequested();
    void pasteAttachments();
    bool pasteKeyPressed();
    bool dropped(const GValue* value);
    void attachFiles(GSList* files);
    void attachTexture(GdkTexture* texture);
    void attachText(const char* text);
    void removeAttachment(GtkWidget* row);
    void readStarted() { ++m_pendingReads; }
    void readFinished();
    void updatePlaceholder();

    // Asynchronous reads answer through this token, so a read that ends after the sheet is gone does nothing.
    std::shared_ptr<GtkComposeSheet*> m_self;
    Texts m_texts;
    ComposeServiceController* m_controller = nullptr;
    GObjectPtr<GtkWindow> m_window;
    GtkWidget* m_post = nullptr;
    GtkWidget* m_message = nullptr;
    GtkWidget* m_placeholder = nullptr;
    GtkWidget* m_list = nullptr;
    bool m_closed = false;
    bool m_completing = false;
    // Clipboard reads still under way; a Post pressed meanwhile waits for them, so what was pasted is posted.
    int m_pendingReads = 0;
    bool m_postWhenRead = false;
    std::vector<std::pair<GtkWidget*, std::shared_ptr<GtkItemProvider>>> m_attachments;
};
