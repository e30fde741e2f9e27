// Pelmir's desktop widgets on GNOME, where only the Shell draws on the desktop. A thin view: the widget host
// (pelmir-widgets) renders every card and decides everything about it. This extension puts each card's picture on
// the desktop layer (below every window, on every workspace, out of the overview) and hands clicks, Enter, drags
// and Remove back to the host over the session bus (org.pelmir.Widgets.DesktopCards). While the host is not
// running it shows nothing.
//
// What arrives from the bus is checked before use, and no callback lets an error reach the Shell, which would
// disable the extension: each one catches and logs.
/* exported init */

const { Atk, Clutter, Cogl, GdkPixbuf, Gio, GLib, St } = imports.gi;

const BoxPointer = imports.ui.boxpointer;
const Main = imports.ui.main;
const PopupMenu = imports.ui.popupMenu;

const INTERFACE = 'org.pelmir.Widgets.DesktopCards';
// Movement below this many pixels is a click, not a drag, as on the host's own desktop windows.
const DRAG_THRESHOLD = 6;
// A card's picture is some hundred kilobytes; anything far larger is not one.
const LARGEST_PICTURE_BYTES = 16 * 1024 * 1024;
const CALL_TIMEOUT_MS = 10000;
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

// A host that has taken its name but does not serve its cards yet: it says CardsChanged once it does.
const NOT_SERVING_YET = ['org.freedesktop.DBus.Error.UnknownMethod', 'org.freedesktop.DBus.Error.UnknownObject'];

function report(what, error) {
    if (error instanceof GLib.Error && error.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
        return;
    if (error instanceof GLib.Error && Gio.DBusError.is_remote_error(error) &&
        NOT_SERVING_YET.includes(Gio.DBusError.get_remote_error(error)))
        return;
    log(`Pelmir desktop widgets: ${what}: ${error}`);
}

// A function the Shell or GLib calls back: whatever goes wrong inside stays inside.
function guarded(what, callback, fallback = undefined) {
    return (...args) => {
        try {
            return callback(...args);
        } catch (error) {
            report(what, error);
            return fallback;
        }
    };
}

function themeScale() {
    return St.ThemeContext.get_for_stage(global.stage).scale_factor;
}

// The largest monitor, in the stage's pixels: nothing the host sends may be larger.
function largestScreen() {
    let width = 0, height = 0;
    for (const monitor of Main.layoutManager.monitors) {
        width = Math.max(width, monitor.width);
        height = Math.max(height, monitor.height);
    }
    return { width, height };
}

// The size a PNG image declares in its header, read before anything is decoded; null for anything else.
function pngSize(bytes) {
    const data = bytes.get_size() >= 24 ? bytes.get_data() : null;
    if (!data || PNG_SIGNATURE.some((value, index) => data[index] !== value))
        return null;
    if (String.fromCharCode(data[12], data[13], data[14], data[15]) !== 'IHDR')
        return null;
    const word = at => data[at] * 0x1000000 + (data[at + 1] << 16) + (data[at + 2] << 8) + data[at + 3];
    return { width: word(16), height: word(20) };
}

// One widget on the desktop: the host's picture of it, reacting to the pointer and the keyboard.
class Card {
    constructor(desktop, id) {
        this._desktop = desktop;
        this.id = id;
        this._serial = 0;
        this._hasPicture = false;
        this._size = null;
        this.actor = new St.Widget({
            name: `pelmir-widget-${id}`,
            style_class: 'pelmir-desktop-widget',
            reactive: true,
            can_focus: true,
            track_hover: true,
            accessible_role: Atk.Role.PUSH_BUTTON,
            content_gravity: Clutter.ContentGravity.RESIZE_FILL,
            visible: false, // until its picture came
        });
        const stop = Clutter.EVENT_STOP;
        this.actor.connect('button-press-event', guarded('press', (actor, event) => this._pressed(event), stop));
        this.actor.connect('motion-event', guarded('motion', (actor, event) => this._dragged(event), stop));
        this.actor.connect('button-release-event', guarded('release', (actor, event) => this._released(event), stop));
        this.actor.connect('key-press-event', guarded('key', (actor, event) => this._keyPressed(event), stop));
        this.actor.connect('resource-scale-changed', guarded('scale', () => this.fetch()));
    }

    destroy() {
        this._endPress();
        this._menu?.destroy();
        this._menu = null;
        this.actor.destroy();
        this.actor = null;
    }

    // What the host lists for the card: its place, its size in points, what a screen reader says.
    update({ x, y, width, height, name, description }) {
        const scale = themeScale();
        if (!this._press?.moving)
            this.actor.set_position(x, y);
        this.actor.set_size(width * scale, height * scale);
        this.actor.accessible_name = name;
        const accessible = this.actor.get_accessible();
        if (accessible)
            accessible.accessible_description = description;
        const resized = this._size?.width !== width || this._size?.height !== height;
        this._size = { width, height };
        if (resized || !this._hasPicture)
            this.fetch();
    }

    // Asks the host for the card as it is now, at the pixels a point of the monitor it is on.
    fetch() {
        if (!this.actor)
            return;
        let resourceScale = this.actor.get_resource_scale();
        if (Array.isArray(resourceScale)) // older Clutter answers [known, scale]
            resourceScale = resourceScale[1];
        const scale = themeScale() * (resourceScale > 0 ? resourceScale : 1);
        const serial = ++this._serial;
        this._desktop.call('GetPicture', new GLib.Variant('(td)', [this.id, scale]), '(ay)', reply => {
            if (serial === this._serial && this.actor)
                this._showPicture(reply.get_child_value(0).get_data_as_bytes(), scale, serial);
        });
    }

    // A picture that is no PNG, or larger than the screen, is refused: the card keeps the one it has.
    _showPicture(bytes, scale, serial) {
        const size = pngSize(bytes);
        if (!size || bytes.get_size() > LARGEST_PICTURE_BYTES) {
            report(`card ${this.id}`, 'the picture is not a PNG image');
            return;
        }
        const screen = largestScreen();
        if (size.width === 0 || size.height === 0 || size.width > screen.width * scale || size.height > screen.height * scale) {
            report(`card ${this.id}`, `refused a picture of ${size.width}×${size.height}, larger than the screen`);
            return;
        }
        const stream = Gio.MemoryInputStream.new_from_bytes(bytes);
        GdkPixbuf.Pixbuf.new_from_stream_async(stream, this._desktop.cancellable, guarded(`card ${this.id}`, (source, result) => {
            const pixbuf = GdkPixbuf.Pixbuf.new_from_stream_finish(result);
            if (serial !== this._serial || !this.actor)
                return;
            if (pixbuf.width !== size.width || pixbuf.height !== size.height)
                throw new Error('the picture is not the size its header says');
            const content = St.ImageContent.new_with_preferred_size(pixbuf.width / scale, pixbuf.height / scale);
            content.set_bytes(pixbuf.read_pixel_bytes(),
                pixbuf.get_has_alpha() ? Cogl.PixelFormat.RGBA_8888 : Cogl.PixelFormat.RGB_888,
                pixbuf.width, pixbuf.height, pixbuf.rowstride);
            this.actor.set_content(content);
            this._hasPicture = true;
            this.actor.show();
        }));
    }

    _pressed(event) {
        const button = event.get_button();
        if (button === Clutter.BUTTON_SECONDARY) {
            this._openMenu(...event.get_coords(), false);
            return Clutter.EVENT_STOP;
        }
        if (button !== Clutter.BUTTON_PRIMARY)
            return Clutter.EVENT_PROPAGATE;
        const [x, y] = event.get_coords();
        this._endPress();
        this._press = { x, y, left: this.actor.x, top: this.actor.y, moving: false };
        // The card follows the pointer wherever it goes until the button comes up.
        this._grab = global.stage.grab(this.actor);
        return Clutter.EVENT_STOP;
    }

    _dragged(event) {
        const press = this._press;
        if (!press)
            return Clutter.EVENT_PROPAGATE;
        const [x, y] = event.get_coords();
        const dx = x - press.x, dy = y - press.y;
        if (!press.moving) {
            if (Math.abs(dx) < DRAG_THRESHOLD && Math.abs(dy) < DRAG_THRESHOLD)
                return Clutter.EVENT_STOP;
            press.moving = true;
            this.actor.get_parent().set_child_above_sibling(this.actor, null);
        }
        this.actor.set_position(Math.round(press.left + dx), Math.round(press.top + dy));
        return Clutter.EVENT_STOP;
    }

    _released(event) {
        const press = this._press;
        if (event.get_button() !== Clutter.BUTTON_PRIMARY || !press)
            return Clutter.EVENT_PROPAGATE;
        this._dragged(event);
        this._endPress();
        if (press.moving) {
            // The host keeps the place, or answers the one it kept when this one shows on no monitor.
            const place = new GLib.Variant('(tii)', [this.id, Math.round(this.actor.x), Math.round(this.actor.y)]);
            this._desktop.call('Move', place, '(ii)', reply => {
                if (this.actor)
                    this.actor.set_position(...reply.deepUnpack());
            });
            return Clutter.EVENT_STOP;
        }
        const [inside, x, y] = this.actor.transform_stage_point(...event.get_coords());
        if (inside && this._size) {
            const scale = themeScale();
            const point = [Math.min(Math.max(x / scale, 0), this._size.width), Math.min(Math.max(y / scale, 0), this._size.height)];
            this._desktop.call('ActivateAt', new GLib.Variant('(tdd)', [this.id, ...point]), '(b)');
        }
        return Clutter.EVENT_STOP;
    }

    _endPress() {
        this._grab?.dismiss();
        this._grab = null;
        this._press = null;
    }

    // Reached with Ctrl+Alt+Tab ("Pelmir Widgets") and Tab, as the Shell's own controls are.
    _keyPressed(event) {
        const modifiers = Clutter.ModifierType;
        const state = event.get_state();
        if (state & (modifiers.CONTROL_MASK | modifiers.MOD1_MASK | modifiers.SUPER_MASK))
            return Clutter.EVENT_PROPAGATE;
        switch (event.get_key_symbol()) {
        case Clutter.KEY_Return:
        case Clutter.KEY_KP_Enter:
        case Clutter.KEY_ISO_Enter:
        case Clutter.KEY_space:
        case Clutter.KEY_KP_Space:
            this._desktop.call('Activate', new GLib.Variant('(t)', [this.id]), '(b)');
            return Clutter.EVENT_STOP;
        case Clutter.KEY_Delete:
        case Clutter.KEY_KP_Delete:
            // As the menu's Remove Widget, and the host's own cards: it asks nothing either.
            this._remove();
            return Clutter.EVENT_STOP;
        case Clutter.KEY_F10:
            if (!(state & modifiers.SHIFT_MASK))
                return Clutter.EVENT_PROPAGATE;
            // Shift+F10 is the menu key's stand-in.
        // falls through
        case Clutter.KEY_Menu: {
            const [x, y] = this.actor.get_transformed_position();
            this._openMenu(x + this.actor.width / 2, y + this.actor.height / 2, true);
            return Clutter.EVENT_STOP;
        }
        case Clutter.KEY_Escape:
            global.stage.set_key_focus(null);
            return Clutter.EVENT_STOP;
        default:
            return Clutter.EVENT_PROPAGATE;
        }
    }

    _openMenu(x, y, fromKeyboard) {
        if (!this._menu) {
            this._menu = new PopupMenu.PopupMenu(Main.layoutManager.dummyCursor, 0, St.Side.TOP);
            this._menu.actor.add_style_class_name('pelmir-desktop-widget-menu');
            this._removeItem = this._menu.addAction('', guarded('remove', () => this._remove()));
            Main.layoutManager.uiGroup.add_child(this._menu.actor);
            this._menu.actor.hide();
            this._menuManager = new PopupMenu.PopupMenuManager(this.actor);
            this._menuManager.addMenu(this._menu);
        }
        this._removeItem.label.text = this._desktop.texts.remove;
        Main.layoutManager.setDummyCursorGeometry(x, y, 0, 0);
        this._menu.open(BoxPointer.PopupAnimation.FULL);
        if (fromKeyboard)
            this._menu.actor.navigate_focus(null, St.DirectionType.TAB_FORWARD, false);
    }

    _remove() {
        this._desktop.call('Remove', new GLib.Variant('(t)', [this.id]), null);
    }
}

// The layer of cards on the desktop, and the host it shows them for.
class DesktopCards {
    constructor(metadata) {
        this._busName = metadata['pelmir-widgets-bus-name'];
        this._path = metadata['pelmir-widgets-object-path'];
    }

    enable() {
        this._cards = new Map();
        this.texts = { remove: 'Remove Widget', group: 'Pelmir Widgets' };
        this._refreshes = 0;
        this._layer = new St.Widget({ name: 'pelmir-widgets', visible: false });
        // Above the wallpaper of every monitor, below every window; the overview hides it with the windows.
        Main.layoutManager._backgroundGroup.add_child(this._layer);
        this._addKeyboardGroup();
        this._monitorsChanged = Main.layoutManager.connect('monitors-changed', guarded('monitors', () => {
            // The Shell made new wallpapers: stay above them.
            Main.layoutManager._backgroundGroup.set_child_above_sibling(this._layer, null);
            this._refresh();
        }));
        this._workAreasChanged = global.display.connect('workareas-changed', guarded('work areas', () => this._tellWorkAreas()));
        this._sessionChanged = Main.sessionMode.connect('updated', guarded('session', () => this._updateVisibility()));
        this._watch = Gio.bus_watch_name(Gio.BusType.SESSION, this._busName, Gio.BusNameWatcherFlags.NONE,
            guarded('host appeared', (connection, name, owner) => this._hostAppeared(connection, owner)),
            guarded('host vanished', () => this._hostVanished()));
    }

    disable() {
        Gio.bus_unwatch_name(this._watch);
        this._hostVanished();
        Main.layoutManager.disconnect(this._monitorsChanged);
        global.display.disconnect(this._workAreasChanged);
        Main.sessionMode.disconnect(this._sessionChanged);
        Main.ctrlAltTabManager.removeGroup(this._layer);
        this._layer.destroy();
        this._layer = null;
        this._cards = null;
    }

    get cancellable() {
        return this._cancellable;
    }

    // Calls the host that owns the name now; a reply from one that went away meanwhile is dropped.
    call(method, parameters, replyType, onReply = null) {
        if (!this._owner)
            return;
        const owner = this._owner;
        this._connection.call(owner, this._path, INTERFACE, method, parameters,
            replyType ? new GLib.VariantType(replyType) : null, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS,
            this._cancellable, guarded(method, (connection, result) => {
                const reply = connection.call_finish(result);
                if (owner === this._owner && onReply)
                    onReply(reply);
            }));
    }

    _hostAppeared(connection, owner) {
        this._hostVanished();
        this._connection = connection;
        this._owner = owner;
        this._cancellable = new Gio.Cancellable();
        // Only the owner's signals count: no other program speaks for the host.
        this._subscription = connection.signal_subscribe(owner, INTERFACE, null, this._path, null,
            Gio.DBusSignalFlags.NONE, guarded('host signal', (c, sender, path, iface, signal, parameters) => {
                if (signal === 'CardsChanged') {
                    this._refresh();
                } else if (signal === 'CardChanged' && parameters.get_type_string() === '(t)') {
                    const [id] = parameters.deepUnpack();
                    this._cards.get(id)?.fetch();
                }
            }));
        this._refresh();
    }

    // The host places the widgets; it learns here where the top bar leaves room on each monitor.
    _tellWorkAreas() {
        const layout = Main.layoutManager;
        const monitors = layout.monitors.map((monitor, index) => index)
            .sort((a, b) => (b === layout.primaryIndex) - (a === layout.primaryIndex));
        const areas = monitors.map(index => {
            const area = layout.getWorkAreaForMonitor(index);
            return [area.x, area.y, area.width, area.height];
        });
        if (areas.length > 0)
            this.call('SetWorkAreas', new GLib.Variant('(a(iiii))', [areas]), null);
    }

    // The host ended, crashed or handed its name on: its cards go with it.
    _hostVanished() {
        this._cancellable?.cancel();
        this._cancellable = null;
        if (this._subscription)
            this._connection.signal_unsubscribe(this._subscription);
        this._subscription = 0;
        this._connection = null;
        this._owner = null;
        for (const card of this._cards.values())
            card.destroy();
        this._cards.clear();
        this._updateVisibility();
    }

    // Also when the host says its cards changed: the first time it does, it has just begun to listen.
    _refresh() {
        this._tellWorkAreas();
        const refresh = ++this._refreshes;
        this.call('GetCards', null, '(a(tssiiiiss)a{ss})', reply => {
            if (refresh === this._refreshes)
                this._showCards(reply);
        });
    }

    _showCards(reply) {
        const [list, texts] = reply.recursiveUnpack();
        if (typeof texts.remove === 'string')
            this.texts.remove = texts.remove;
        if (typeof texts.group === 'string' && texts.group !== this.texts.group) {
            this.texts.group = texts.group;
            Main.ctrlAltTabManager.removeGroup(this._layer);
            this._addKeyboardGroup();
        }
        const screen = largestScreen();
        const scale = themeScale();
        const listed = new Set();
        for (const [id, kind_, size_, x, y, width, height, name, description] of list) {
            if (listed.has(id))
                continue;
            // A card larger than the screen is no desktop widget.
            if (width <= 0 || height <= 0 || width * scale > screen.width || height * scale > screen.height) {
                report(`card ${id}`, `refused a card of ${width}×${height}, larger than the screen`);
                continue;
            }
            listed.add(id);
            let card = this._cards.get(id);
            if (!card) {
                card = new Card(this, id);
                this._cards.set(id, card);
                this._layer.add_child(card.actor);
            }
            guarded(`card ${id}`, () => card.update({ x, y, width, height, name, description }))();
        }
        for (const [id, card] of this._cards) {
            if (!listed.has(id)) {
                card.destroy();
                this._cards.delete(id);
            }
        }
        this._updateVisibility();
    }

    _addKeyboardGroup() {
        Main.ctrlAltTabManager.addGroup(this._layer, this.texts.group, 'user-desktop-symbolic');
    }

    // Nothing while the screen is locked (the lock screen covers it, and no key may reach a card there).
    _updateVisibility() {
        if (!this._layer)
            return;
        const locked = Main.sessionMode.isLocked;
        if (locked) {
            for (const card of this._cards.values()) {
                card._endPress();
                card._menu?.close(BoxPointer.PopupAnimation.NONE);
            }
        }
        this._layer.visible = !locked && this._cards.size > 0;
    }
}

function init(extension) {
    return new DesktopCards(extension.metadata);
}
