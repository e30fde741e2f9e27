#pragma once

#include "Config.h"
#include "platform/gtk/glib/GObjectPtr.h"
#include "widgets/host/WidgetTile.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the host shows, published for the end-to-end tests as the states of application actions they read over
// D-Bus: one line per gallery tile, the gallery's note and the note about the Shell's extension. A build without
// tests publishes nothing.
class WidgetTestState {
public:
    explicit WidgetTestState(GApplication*);
    WidgetTestState(const WidgetTestState&) = delete;
    WidgetTestState& operator=(const WidgetTestState&) = delete;

    // Tiles are published once the gallery has drawn its first frame: input that arrives earlier may be dropped.
    // `publish` answers whether it could (the gallery may have gone meanwhile).
    void publishAfterFirstPaint(GtkWidget* window, std::function<bool()> publish);
    void publish(const std::vector<std::unique_ptr<WidgetTile>>& tiles);
    void showNote(const char* text);
    // The note about the Shell's extension, empty while the gallery does not show it.
    void showShellNote(const std::string& text);

private:
#if PELMIR_TESTING
    GObjectPtr<GSimpleAction> m_stateAction;
    GObjectPtr<GSimpleAction> m_noteAction;
    GObjectPtr<GSimpleAction> m_shellNoteAction;
    std::function<bool()> m_firstPublish;
    bool m_galleryPainted = false;
#endif
};
