/*
 * Mirrors what the gallery shows into stateful actions on the application, replacing an action's
 * whole state at each update. Tile lines are held back by a flag, which the frame clock's
 * after-paint signal sets just before running the stored callback; from then on publish() goes
 * straight through. The two notes wait for nothing. With PELMIR_TESTING off the same members have
 * empty bodies, so callers need no conditions of their own.
 */
#include "widgets/host/WidgetTestState.h"

#if PELMIR_TESTING

namespace {

GObjectPtr<GSimpleAction> addState(GApplication* application, const char* name, GVariant* initial)
{
    // The initial value fixes the state's type: later states must be a string array for the tiles
    // and a string for the notes.
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new_stateful(name, nullptr, initial));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
    return action;
}

} // namespace

WidgetTestState::WidgetTestState(GApplication* application)
    : m_stateAction(addState(application, "test-state", g_variant_new_strv(nullptr, 0)))
    , m_noteAction(addState(application, "test-gallery-note", g_variant_new_string("")))
    , m_shellNoteAction(addState(application, "test-shell-note", g_variant_new_string("")))
{
}

void WidgetTestState::publishAfterFirstPaint(GtkWidget* window, std::function<bool()> publish)
{
    auto* clock = gtk_widget_get_frame_clock(window);
    if (!clock || m_galleryPainted)
        return;
    m_firstPublish = std::move(publish);
    g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](WidgetTestState* state) {
        if (state->m_galleryPainted || !state->m_firstPublish)
            return;
        // Set before the call, because publish() returns early while it is false. When the
        // callback answers false it is cleared again, so the next painted frame makes another
        // attempt.
        state->m_galleryPainted = true;
        if (!state->m_firstPublish())
            state->m_galleryPainted = false;
    }), this);
}

// One line per tile of its kind, size, link and texts, tab-separated.
void WidgetTestState::publish(const std::vector<std::unique_ptr<WidgetTile>>& tiles)
{
    if (!m_galleryPainted)
        return;
    GVariantBuilder lines;
    g_variant_builder_init(&lines, G_VARIANT_TYPE("as"));
    for (auto& tile : tiles) {
        std::string line = tile->configuration().kind + "\t" + std::string(familyName(tile->family()));
        if (auto* renderer = tile->renderer()) {
            // Without a link at this point the field stays but is empty, so texts begin at the
            // fourth field. A tile without a renderer gives two fields only.
            line += "\t" + (renderer->linkAt(1, 1) ? renderer->linkAt(1, 1)->text() : std::string());
            // Depth first, a node before its children, so texts appear in the order of the layout
            // tree.
            std::function<void(const LaidOutNode&)> walk = [&](const LaidOutNode& node) {
                if (node.node->kind == ViewNode::Kind::text)
                    line += "\t" + node.node->text;
                for (auto& child : node.children)
                    walk(child);
            };
            walk(renderer->content());
        }
        g_variant_builder_add(&lines, "s", line.c_str());
    }
    g_simple_action_set_state(m_stateAction.get(), g_variant_builder_end(&lines));
}

void WidgetTestState::showNote(const char* text)
{
    g_simple_action_set_state(m_noteAction.get(), g_variant_new_string(text));
}

void WidgetTestState::showShellNote(const std::string& text)
{
    g_simple_action_set_state(m_shellNoteAction.get(), g_variant_new_string(text.c_str()));
}

#else

WidgetTestState::WidgetTestState(GApplication*) { }
void WidgetTestState::publishAfterFirstPaint(GtkWidget*, std::function<bool()>) { }
void WidgetTestState::publish(const std::vector<std::unique_ptr<WidgetTile>>&) { }
void WidgetTestState::showNote(const char*) { }
void WidgetTestState::showShellNote(const std::string&) { }

#endif
