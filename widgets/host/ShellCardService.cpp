/*
 * Offers the placed widgets as a D-Bus object to a desktop shell that shows them itself. Each card
 * pairs a place with a tile that has no window; add(), remove() and clear() change the list and
 * announce it with CardsChanged, and the Shell then fetches cards and pictures through
 * methodCalled() and answer(). Moves and removals made there go to the Board callbacks. Signals
 * carry at most an id, so the data comes from the calls that follow. The application is held while
 * there is a card, and without a registration emit() sends nothing though the list still works.
 */
#include "widgets/host/ShellCardService.h"

#include "widgets/CardRenderer.h"
#include "widgets/Translations.h"
#include "widgets/host/CardAccessibility.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace {

// answer() matches these method names as strings and unpacks by these signatures; GDBus rejects
// calls that do not fit them, so a change here needs the same change there.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.pelmir.Widgets.DesktopCards">
    <!-- The placed widgets, in the order of the record: id, kind, size ("small" or "medium"), place and size in
         the desktop's pixels (x, y, width, height), and what a screen reader says (name, description); with the
         texts the Shell shows beside them ("remove": the menu item, "group": the name for keyboard access). -->
    <method name="GetCards">
      <arg direction="out" name="cards" type="a(tssiiiiss)"/>
      <arg direction="out" name="texts" type="a{ss}"/>
    </method>
    <!-- Where windows may go on each monitor (x, y, width, height), the primary one first: where widgets go. -->
    <method name="SetWorkAreas">
      <arg direction="in" name="areas" type="a(iiii)"/>
    </method>
    <!-- The card as it is now, as a PNG image of scale pixels a point. -->
    <method name="GetPicture">
      <arg direction="in" name="id" type="t"/>
      <arg direction="in" name="scale" type="d"/>
      <arg direction="out" name="png" type="ay"/>
    </method>
    <!-- Opens the widget's own link through the desktop (Enter); false when it has none. -->
    <method name="Activate">
      <arg direction="in" name="id" type="t"/>
      <arg direction="out" name="opened" type="b"/>
    </method>
    <!-- Opens the link under this point of the card, in points from its top-left corner (a click). -->
    <method name="ActivateAt">
      <arg direction="in" name="id" type="t"/>
      <arg direction="in" name="x" type="d"/>
      <arg direction="in" name="y" type="d"/>
      <arg direction="out" name="opened" type="b"/>
    </method>
    <!-- The user dropped the card here; answers the place kept, the old one when the new one shows on no monitor. -->
    <method name="Move">
      <arg direction="in" name="id" type="t"/>
      <arg direction="in" name="x" type="i"/>
      <arg direction="in" name="y" type="i"/>
      <arg direction="out" name="keptX" type="i"/>
      <arg direction="out" name="keptY" type="i"/>
    </method>
    <method name="Remove">
      <arg direction="in" name="id" type="t"/>
    </method>
    <!-- Cards came, went or moved, or the host has just begun to serve: GetCards again. -->
    <signal name="CardsChanged"/>
    <!-- The card shows another entry (new figures, or it went stale): GetPicture again. -->
    <signal name="CardChanged">
      <arg name="id" type="t"/>
    </signal>
  </interface>
</node>)xml";

// Far beyond any screen, and beyond what a place in the places file may hold.
constexpr int farthest = 32767;
// More monitors than any desk has.
constexpr std::size_t mostMonitors = 16;

GDBusNodeInfo* interfaceInfo()
{
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    return info;
}

void refuse(GDBusMethodInvocation* invocation, const char* name, const char* message)
{
    g_dbus_method_invocation_return_dbus_error(invocation, name, message);
}

} // namespace

// Held through unique_ptr, so a Card* from find() stays valid when the list grows; erasing the
// card ends it.
struct ShellCardService::Card {
    std::uint64_t id = 0;
    WidgetFamily family;
    Point place;
    std::unique_ptr<WidgetTile> tile;

    int width() const { return int(widgetSize(family).width); }
    int height() const { return int(widgetSize(family).height); }
};

ShellCardService::ShellCardService(GApplication* application, Board board)
    : m_application(application)
    , m_board(std::move(board))
{
    m_bus = GObjectPtr<GDBusConnection>::retain(g_application_get_dbus_connection(application));
    // Made even without a bus; its state is then noShell and its shell() empty. Its constructor
    // does not call back, so the board hears only of later changes.
    m_extension = std::make_unique<GnomeShellExtension>(m_bus.get(), [this](GnomeShellExtension::State state) {
        m_board.extensionChanged(state);
    });
    if (!m_bus)
        return;
    m_path = std::string(g_application_get_dbus_object_path(application)) + "/DesktopCards";
    static const GDBusInterfaceVTable vtable {methodCalled, nullptr, nullptr, {}};
    GErrorPtr error;
    m_registration = g_dbus_connection_register_object(m_bus.get(), m_path.c_str(), interfaceInfo()->interfaces[0], &vtable, this,
        nullptr, error.out());
    if (!m_registration) {
        g_warning("The desktop cards are not offered to the desktop's shell: %s", error->message);
        return;
    }
    // The Shell may have seen our name before this object was there: it asks again now.
    emit("CardsChanged", nullptr);
}

ShellCardService::~ShellCardService()
{
    // Unregistered first: methodCalled() uses m_extension and the cards, which go next.
    if (m_registration)
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
    m_extension.reset();
    m_cards.clear();
    holdApplication(false);
}

// Adding an id that is already there updates the place alone; its configuration and family are not
// looked at. The same place again sends no signal.
void ShellCardService::add(std::uint64_t id, StaticConfiguration configuration, WidgetFamily family, Point place)
{
    if (auto* shown = find(id)) {
        if (shown->place != place) {
            shown->place = place;
            emit("CardsChanged", nullptr);
        }
        return;
    }
    // The callbacks below hold the id, not the card. Removing goes to the board; the card stays in
    // this list until remove() or clear() is called.
    auto card = std::make_unique<Card>();
    card->id = id;
    card->family = family;
    card->place = place;
    // A tile that no window shows: it keeps the entry due now and knows the links, as on the board.
    card->tile = std::make_unique<WidgetTile>(std::move(configuration), family, m_board.look, [this, id] { m_board.remove(id); },
        [this, id] { emit("CardChanged", g_variant_new("(t)", guint64(id))); });
    m_cards.push_back(std::move(card));
    holdApplication(true);
    emit("CardsChanged", nullptr);
}

void ShellCardService::remove(std::uint64_t id)
{
    auto found = std::ranges::find_if(m_cards, [&](auto& card) { return card->id == id; });
    if (found == m_cards.end())
        return;
    m_cards.erase(found);
    emit("CardsChanged", nullptr);
    // With two cards, removing one keeps the hold and removing the other releases it.
    holdApplication(!m_cards.empty());
}

void ShellCardService::clear()
{
    if (m_cards.empty())
        return;
    m_cards.clear();
    emit("CardsChanged", nullptr);
    holdApplication(false);
}

std::optional<ShellCardService::Point> ShellCardService::place(std::uint64_t id) const
{
    for (auto& card : m_cards) {
        if (card->id == id)
            return card->place;
    }
    return std::nullopt;
}

// Sends no signal itself; CardChanged comes from the callback add() gave each tile.
void ShellCardService::reloadAll()
{
    for (auto& card : m_cards)
        card->tile->reload();
}

void ShellCardService::recheckAll()
{
    for (auto& card : m_cards)
        card->tile->recheck();
}

void ShellCardService::redrawAll()
{
    // The tile draws nothing here: the Shell asks for the picture again.
    for (auto& card : m_cards) {
        card->tile->redraw();
        emit("CardChanged", g_variant_new("(t)", guint64(card->id)));
    }
}

// The bus fills in the sender as a unique name, and shell() is one too, so the two compare
// directly. Without a running Shell each call is refused.
void ShellCardService::methodCalled(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* service = static_cast<ShellCardService*>(data);
    auto& shell = service->m_extension->shell();
    if (shell.empty() || !sender || shell != sender) {
        refuse(invocation, "org.freedesktop.DBus.Error.AccessDenied", "Only the desktop's shell may use the desktop cards.");
        return;
    }
    service->answer(method, parameters, invocation);
}

// Each path must answer the invocation exactly once, which also uses it up; a path without an
// answer would leave the caller waiting until its timeout. GetCards and SetWorkAreas come first
// because they name no card.
void ShellCardService::answer(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    std::string_view name = method;
    if (name == "GetCards") {
        g_dbus_method_invocation_return_value(invocation, cards());
        return;
    }
    if (name == "SetWorkAreas") {
        std::vector<WidgetPlaces::Rect> areas;
        GVariantIter* list = nullptr;
        g_variant_get(parameters, "(a(iiii))", &list);
        gint32 x, y, width, height;
        while (g_variant_iter_next(list, "(iiii)", &x, &y, &width, &height)) {
            // Areas out of range are left out and the rest kept: of 0, 0, 1920, 1080 and 0, 0, 0,
            // 0 the first remains. The call is refused when none is left or more than 16 are.
            if (std::abs(x) <= farthest && std::abs(y) <= farthest && width > 0 && width <= farthest && height > 0 && height <= farthest)
                areas.push_back({x, y, width, height});
        }
        g_variant_iter_free(list);
        if (areas.empty() || areas.size() > mostMonitors) {
            refuse(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "These are no screen areas.");
            return;
        }
        // Answered before the board starts work, so the Shell does not wait for it. The comparison
        // below minds the order, so a new primary monitor counts as a change even with the same
        // areas.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (areas != m_workAreas) {
            m_workAreas = std::move(areas);
            m_board.workAreasChanged();
        }
        return;
    }
    // Every other method names a card first; GDBus has checked the types against the introspection.
    guint64 id = 0;
    g_variant_get_child(parameters, 0, "t", &id);
    auto* card = find(id);
    if (!card) {
        refuse(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "There is no such card.");
        return;
    }
    if (name == "GetPicture") {
        double scale = 0;
        g_variant_get_child(parameters, 1, "d", &scale);
        // isfinite() is needed: NaN fails both comparisons and would get through them.
        if (!std::isfinite(scale) || scale < 0.25 || scale > largestScale) {
            refuse(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "The scale is out of range.");
            return;
        }
        auto* entry = card->tile->currentEntry();
        if (!entry) {
            refuse(invocation, "org.freedesktop.DBus.Error.Failed", "The card has nothing to show yet.");
            return;
        }
        // Drawn anew for each call from the current entry, look and scale; nothing is cached here.
        auto look = m_board.look();
        CardRenderer renderer(card->tile->configuration().content(*entry, card->family, look.systemLanguage), card->family, look.palette);
        int width = 0, height = 0;
        auto pixels = renderer.rgbaPixels(scale, width, height);
        if (!pixels) {
            refuse(invocation, "org.freedesktop.DBus.Error.Failed", pixels.error().description.c_str());
            return;
        }
        // GDK's R8G8B8A8 format means alpha that is not premultiplied, and the texture's last
        // argument is the length of a row in bytes: 300 pixels make 1200. The cast comes first, so
        // the product is worked out in gsize.
        GOwned<GBytes, g_bytes_unref> straight {g_bytes_new(pixels->data(), pixels->size())};
        auto texture = GObjectPtr<GdkTexture>::adopt(
            gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, straight.get(), gsize(width) * 4));
        GOwned<GBytes, g_bytes_unref> png {gdk_texture_save_to_png_bytes(texture.get())};
        g_dbus_method_invocation_return_value(invocation,
            g_variant_new("(@ay)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, png.get(), TRUE)));
    } else if (name == "Activate") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", card->tile->open()));
    } else if (name == "ActivateAt") {
        double x = 0, y = 0;
        g_variant_get(parameters, "(tdd)", nullptr, &x, &y);
        if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x > card->width() || y > card->height()) {
            refuse(invocation, "org.freedesktop.DBus.Error.InvalidArgs", "The point is outside the card.");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", card->tile->click(x, y)));
    } else if (name == "Move") {
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(tii)", nullptr, &x, &y);
        // Only a place where enough of the card shows to grab it again; anywhere else it stays where it was.
        WidgetPlaces::Rect wanted {x, y, card->width(), card->height()};
        auto kind = card->tile->configuration().kind;
        auto family = std::string(familyName(card->family));
        // arrange() gets this card alone, with the wanted place as its recorded one, so other
        // cards do not count. If it hands back the same rectangle the place stands; a card asked
        // to 40, 60 that comes back elsewhere keeps its old place and the board is not told.
        WidgetPlaces::Settings asked;
        asked.places.push_back(WidgetPlaces::Place {kind, family, x, y});
        if (std::abs(x) <= farthest && std::abs(y) <= farthest
            && WidgetPlaces::arrange({{kind, family, wanted.width, wanted.height}}, asked, m_board.areas()).front() == wanted) {
            card->place = {x, y};
            m_board.moved(card->id, card->place);
        }
        // After a refusal this is the old place, which tells the Shell where to put the card back;
        // no CardsChanged is sent here either way.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ii)", card->place.x, card->place.y));
    } else if (name == "Remove") {
        // The board may take the card out of the list during this call, so card is not used after
        // it.
        m_board.remove(card->id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        refuse(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "There is no such method.");
    }
}

ShellCardService::Card* ShellCardService::find(std::uint64_t id)
{
    auto found = std::ranges::find_if(m_cards, [&](auto& card) { return card->id == id; });
    return found == m_cards.end() ? nullptr : found->get();
}

// A tile with no entry yet is listed all the same, under its translated display name and with an
// empty description. The result is a floating variant, which the method answer takes over.
GVariant* ShellCardService::cards()
{
    auto look = m_board.look();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(tssiiiiss)"));
    for (auto& card : m_cards) {
        auto& configuration = card->tile->configuration();
        CardAccessibility spoken;
        if (auto* entry = card->tile->currentEntry())
            spoken = CardAccessibility::of(configuration.content(*entry, card->family, look.systemLanguage));
        if (spoken.name.empty())
            spoken.name = Translations::lookup(look.systemLanguage, configuration.displayName);
        // familyName() gives a view, which need not end in a null; the temporary string does, and
        // lives until the call returns.
        g_variant_builder_add(&list, "(tssiiiiss)", guint64(card->id), configuration.kind.c_str(), std::string(familyName(card->family)).c_str(),
            card->place.x, card->place.y, card->width(), card->height(), spoken.name.c_str(), spoken.description.c_str());
    }
    GVariantBuilder texts;
    g_variant_builder_init(&texts, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&texts, "{ss}", "remove", Translations::lookup(look.systemLanguage, "Remove Widget").c_str());
    g_variant_builder_add(&texts, "{ss}", "group", Translations::lookup(look.systemLanguage, "Pelmir Widgets").c_str());
    return g_variant_new("(a(tssiiiiss)a{ss})", &list, &texts);
}

// Takes over parameters, which come floating. When nothing is registered they are sunk and
// released here, as no bus call will do it.
void ShellCardService::emit(const char* signal, GVariant* parameters)
{
    if (!m_registration) {
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_path.c_str(), interfaceName, signal, parameters, nullptr);
}

// g_application_hold() counts, so m_holding keeps it to one hold and one release however often
// this is called with the same value.
void ShellCardService::holdApplication(bool hold)
{
    // The host lives on for the widgets the Shell shows, as it does for its windows on an X11 desktop.
    if (hold == m_holding)
        return;
    m_holding = hold;
    if (hold)
        g_application_hold(m_application);
    else
        g_application_release(m_application);
}
