#!/usr/bin/env python3
"""The desktop widgets in a real GNOME Shell: Debian's Shell, headless on a Wayland virtual monitor of its own,
loads our extension from the build tree as a system-wide extension (XDG_DATA_DIRS), and the widget host runs as
one of its Wayland clients. The gallery's button turns the extension on through the Shell; the Shell then shows
the host's cards on its desktop layer at their places with the host's own pictures; a drag with the Shell's
pointer moves one and the host remembers the place; a click, Enter and Space open links through the desktop; the
card's menu removes one. A host that dies, restarts, or lies (broken pictures, pictures and cards larger than the
screen, wrong types) never makes the extension fail. The Shell starts once for all of it.

Run inside tests/e2e/session-run, as root (the Shell needs a mount namespace in which logind is absent), with the
paths of pelmir-widgets, the snapshot writer, the build tree's share folder and the lying host; exits 77 (skipped)
without gnome-shell or a mount namespace. PELMIR_SHELL_SCREENSHOT=FILE keeps a picture of the desktop with two
widgets on it."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../e2e'))
import e2e_support  # noqa: E402
from widgets_e2e import (BUS_NAME, CONTAINER, OBJECT_PATH, PLACES, now_ms, placed_kinds,  # noqa: E402
                         record_widget_links, recorded_links, remembered_places, snapshot)

SKIPPED = 77
HOST = WRITER = SHARE = BROKEN_HOST = None
UUID = 'desktop-widgets@pelmir.org'
CARDS_PATH = OBJECT_PATH + '/DesktopCards'
NOTE = 'To show your widgets on the desktop, turn on their GNOME Shell extension.'
TODAY_LINK, NEW_TASK_LINK, CALENDAR_LINK = ('pelmir-widget://app/MyTasks?tab=today-overdue',
                                            'pelmir-widget://app/MyTasks?widgetAction=new-task',
                                            'pelmir-widget://app/Calendar')
bus = None


def wait_for(condition, timeout=20.0, what='condition'):
    return e2e_support.wait_for(condition, timeout, what)


def shell_eval(script):
    """The value of a script run in the Shell; the Shell's own error when it throws."""
    ok, result = bus.call_sync('org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell', 'Eval', GLib.Variant('(s)', (script,)),
                               GLib.VariantType('(bs)'), Gio.DBusCallFlags.NONE, 10000, None).unpack()
    if not ok:
        raise AssertionError(f'the Shell could not run {script!r}: {result}')
    return json.loads(result) if result else None


def extension_info():
    return bus.call_sync('org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell.Extensions', 'GetExtensionInfo',
                         GLib.Variant('(s)', (UUID,)), GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, 10000,
                         None).unpack()[0]


# What a test reads of the Shell's desktop layer: each card actor of ours, where it is and what it shows.
CARDS_ON_THE_DESKTOP = '''(() => {
    const group = Main.layoutManager._backgroundGroup;
    const layer = group.get_children().find(actor => actor.name === 'pelmir-widgets');
    if (!layer)
        return null;
    return {
        layer: { visible: layer.visible, mapped: layer.mapped, index: group.get_children().indexOf(layer),
                 backgrounds: group.get_children().filter(actor => actor.constructor.name === 'Meta_BackgroundActor').length,
                 desktopLayerIsBottom: group.get_parent() === global.window_group && global.window_group.get_children()[0] === group },
        cards: layer.get_children().map(card => {
            const [hasSize, width, height] = card.content ? card.content.get_preferred_size() : [false, 0, 0];
            return { name: card.name, x: card.x, y: card.y, width: card.width, height: card.height, visible: card.visible,
                     picture: hasSize ? [width, height] : null, label: card.accessible_name };
        }),
    };
})()'''


# What the Shell did with the last pointer motion and press it handled: where, and to which actor (the accessible
# names and labels of it and the actors around it).
WATCH_THE_POINTER = '''(() => {
    const { Clutter } = imports.gi;
    const names = actor => {
        const found = [];
        for (; actor; actor = actor.get_parent())
            found.push(actor.accessible_name || actor.label?.text || '');
        return found;
    };
    global._pelmirTestSeen = {};
    global.stage.connect('captured-event', (stage, event) => {
        const type = event.type();
        if (type === Clutter.EventType.MOTION || type === Clutter.EventType.BUTTON_PRESS)
            global._pelmirTestSeen[type === Clutter.EventType.MOTION ? 'motion' : 'press'] =
                { at: event.get_coords().map(Math.round), names: names(event.get_source()) };
        return Clutter.EVENT_PROPAGATE;
    });
    return true; })()'''


# Whether the pointer is over an item of this label, as the Shell last told the item.
HOVERED = '''(() => {
    const all = actor => [actor, ...actor.get_children().flatMap(all)];
    const label = %s;
    return all(global.stage).some(actor => actor.hover && actor.mapped && actor.label?.text === label); })()'''


class Pointer:
    """The Shell's own input: virtual devices of its seat, as a remote desktop uses."""

    def __init__(self):
        shell_eval('''const { Clutter } = imports.gi;
            const seat = Clutter.get_default_backend().get_default_seat();
            global._pelmirTestPointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
            global._pelmirTestKeys = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); true''')
        shell_eval(WATCH_THE_POINTER)

    def grabbed(self):
        return shell_eval('global.stage.get_grab_actor() !== null')

    def seen(self, what):
        return shell_eval(f'global._pelmirTestSeen.{what} ?? null')

    def move(self, x, y, over=None):
        """Moves the pointer; with over, until the Shell has sent three motions in a row there to the card of that
        accessible name (or the menu item of that label), so that a press goes there too: right after a card came,
        a loaded Shell may still find another actor, or none, under the pointer for a moment."""
        confirmed = 0

        def there():
            nonlocal confirmed
            if not over:
                shell_eval(f'global._pelmirTestPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(), {x}, {y}); true')
                return shell_eval('global.get_pointer().slice(0, 2)') == [x, y]
            # A motion to where the pointer is already makes no event: come from one pixel beside.
            for to in ((x + 1, y), (x, y)):
                shell_eval(f'global._pelmirTestPointer.notify_absolute_motion(imports.gi.GLib.get_monotonic_time(), {to[0]}, {to[1]}); true')
            if self.grabbed():
                # A menu holds the pointer: the Shell tells only the menu, whose item shows the pointer over it.
                return wait_briefly(lambda: shell_eval(HOVERED % json.dumps(over)), seconds=2)
            seen = wait_briefly(lambda: (self.seen('motion') or {}).get('at') == [x, y] and self.seen('motion'), seconds=2)
            confirmed = confirmed + 1 if seen and over in seen['names'] else 0
            return confirmed >= 3
        wait_for(there, what=f'the pointer at {x}, {y}' + (f' over {over}' if over else ''))

    def press(self, number, over):
        """A press that the Shell gives the card of that name; anything else fails the test at once."""
        shell_eval('global._pelmirTestSeen.press = null; true')
        self.button(number, True)
        pressed = wait_for(lambda: self.seen('press'), what='the press')
        assert over in pressed['names'], f'the press went to {pressed}, not {over}'

    def button(self, number, pressed):
        state = 'PRESSED' if pressed else 'RELEASED'
        shell_eval(f'global._pelmirTestPointer.notify_button(imports.gi.GLib.get_monotonic_time(), {number}, '
                   f'imports.gi.Clutter.ButtonState.{state}); true')

    def click(self, x, y, number=1, over=None):
        self.move(x, y, over)
        if over and not self.grabbed():
            self.press(number, over)
        else:
            self.button(number, True)
        self.button(number, False)

    def key(self, name):
        for state in ('PRESSED', 'RELEASED'):
            shell_eval(f'global._pelmirTestKeys.notify_keyval(imports.gi.GLib.get_monotonic_time(), imports.gi.Clutter.KEY_{name}, '
                       f'imports.gi.Clutter.KeyState.{state}); true')


def wait_briefly(condition, seconds=0.5):
    try:
        return wait_for(condition, timeout=seconds, what='')
    except AssertionError:
        return False


def pixbuf(path):
    return GdkPixbuf.Pixbuf.new_from_file(path)


def largest_difference(screen, card, inset):
    """The largest difference of a colour channel between the card's picture and the screen inside its edges."""
    worst = 0
    screen_pixels, card_pixels = screen.get_pixels(), card.get_pixels()
    for y in range(inset, card.get_height() - inset, 3):
        for x in range(inset, card.get_width() - inset, 3):
            at_screen = y * screen.get_rowstride() + x * screen.get_n_channels()
            at_card = y * card.get_rowstride() + x * card.get_n_channels()
            worst = max(worst, *(abs(screen_pixels[at_screen + c] - card_pixels[at_card + c]) for c in range(3)))
    return worst


class ShellExtensionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='shell-', dir=os.environ.get('TMPDIR'))
        cls.shell_log = os.path.join(cls.folder, 'shell.log')
        # A "system" bus of its own: the Shell's system services are merely absent.
        config = os.path.join(cls.folder, 'system-bus.conf')
        with open(config, 'w') as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
                    '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n<busconfig><type>system</type>'
                    f'<listen>unix:path={cls.folder}/system-bus</listen><auth>EXTERNAL</auth>'
                    '<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy>'
                    '</busconfig>\n')
        cls.system_bus = subprocess.Popen(['dbus-daemon', '--nofork', f'--config-file={config}'],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(os.path.join(cls.folder, 'system-bus')), what='the system bus stand-in')
        environment = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f'unix:path={cls.folder}/system-bus',
                           XDG_DATA_DIRS=f'{SHARE}:/usr/local/share:/usr/share')
        environment.pop('DISPLAY', None)
        # Without logind on a system bus, the Shell takes its own stand-in when it cannot see systemd.
        cls.started = time.monotonic()
        with open(cls.shell_log, 'w') as log:
            cls.shell = subprocess.Popen(
                ['unshare', '-m', 'sh', '-c', 'if [ -d /run/systemd ]; then mount -t tmpfs none /run/systemd || exit 1; fi; '
                 'exec gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --unsafe-mode'],
                env=environment, stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: cls.shell.poll() is not None or cls.answers(), timeout=90, what='the Shell')
            if cls.shell.poll() is not None:
                raise AssertionError('the Shell ended at start')
            # It starts in the overview once its start-up animation is over; the desktop is what a test needs.
            wait_for(lambda: shell_eval('!Main.layoutManager._startingUp'), what='the Shell\'s start-up')
            shell_eval('Main.overview.hide(); true')
            wait_for(lambda: shell_eval('!Main.overview.visible && !Main.overview.animationInProgress'), what='the desktop')
        except Exception:
            cls.tearDownClass()
            raise
        cls.startup_seconds = time.monotonic() - cls.started
        cls.pointer = Pointer()

    @classmethod
    def answers(cls):
        try:
            return shell_eval('global.display.get_n_monitors()') == 1
        except (GLib.Error, AssertionError):
            return False

    @classmethod
    def tearDownClass(cls):
        e2e_support.stop(cls.shell)
        e2e_support.stop(cls.system_bus)
        with open(cls.shell_log) as f:
            cls.shell_output = f.read()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.host = None
        os.makedirs(CONTAINER, exist_ok=True)
        for path in (os.path.join(CONTAINER, 'WidgetSnapshot.json'), PLACES):
            if os.path.exists(path):
                os.remove(path)
        with open(os.path.join(CONTAINER, 'WidgetPlacements.json'), 'w') as f:
            json.dump({'widgets': [{'kind': 'today', 'family': 'small'}, {'kind': 'quick', 'family': 'medium'}]}, f)
        self.opened = os.path.join(self.folder, f'opened-{time.monotonic_ns()}')
        self.record_links()
        self.shell_log_start = os.path.getsize(self.shell_log)

    def tearDown(self):
        self.stop_host()
        # Whatever a test did, nothing reached the Shell as an error of ours.
        info = extension_info()
        self.assertEqual(info['error'], '')
        with open(self.shell_log) as f:
            f.seek(self.shell_log_start)
            self.assertNotRegex(f.read(), r'JS ERROR|Extension desktop-widgets@pelmir\.org')

    def start_host(self, *arguments):
        errors = open(os.path.join(self.folder, 'host.err'), 'a')
        environment = dict(os.environ, GDK_BACKEND='wayland', WAYLAND_DISPLAY='wayland-0')
        self.host = subprocess.Popen([HOST, '--at-login', *arguments], env=environment, stdout=subprocess.DEVNULL,
                                     stderr=errors)
        errors.close()
        wait_for(lambda: self.host_answers(), timeout=90, what='the host on the bus')
        return self.host

    def host_answers(self):
        result = subprocess.run(['gdbus', 'call', '--session', '--dest', BUS_NAME, '--object-path', OBJECT_PATH,
                                 '--method', 'org.gtk.Actions.List'], capture_output=True, text=True, timeout=15)
        return result.returncode == 0

    def stop_host(self):
        e2e_support.stop(self.host)
        self.host = None

    def actions(self, method, *arguments):
        return subprocess.run(['gdbus', 'call', '--session', '--dest', BUS_NAME, '--object-path', OBJECT_PATH,
                               '--method', f'org.gtk.Actions.{method}', *arguments],
                              check=True, capture_output=True, text=True, timeout=15).stdout

    def record_links(self):
        record_widget_links(self.folder, self.opened)

    def opened_links(self):
        return recorded_links(self.opened)

    def write(self, value):
        path = os.path.join(self.folder, 'snapshot.json')
        with open(path, 'w') as f:
            f.write(json.dumps(value))
        subprocess.run([WRITER, path], check=True, timeout=30)

    def desktop(self):
        return shell_eval(CARDS_ON_THE_DESKTOP)

    def shown_cards(self, count):
        """The cards on the desktop once there are this many, each with its picture."""
        def ready():
            desktop = self.desktop()
            cards = desktop and desktop['cards']
            return cards is not None and len(cards) == count and all(c['visible'] and c['picture'] for c in cards) \
                and desktop['layer']['visible'] == bool(count) and [cards]
        return wait_for(ready, timeout=30, what=f'{count} cards on the desktop')[0]

    def ensure_enabled(self):
        if extension_info()['state'] != 1:
            bus.call_sync('org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell.Extensions', 'EnableExtension',
                          GLib.Variant('(s)', (UUID,)), None, Gio.DBusCallFlags.NONE, 10000, None)
            wait_for(lambda: extension_info()['state'] == 1, what='the extension on')

    def test_1_the_gallerys_button_turns_the_extension_on_in_the_shell(self):
        # The Shell found the extension where the package puts it (a system-wide one), not yet turned on.
        info = extension_info()
        self.assertEqual((info['type'], info['state'], info['path']),
                         (1, 6, os.path.join(SHARE, 'gnome-shell', 'extensions', UUID)))
        # On Wayland with the extension off, the gallery is the widgets' home, even when started at login; it says
        # how to bring them to the desktop.
        self.start_host()
        wait_for(lambda: NOTE in self.actions('Describe', 'test-shell-note'), timeout=60, what='the note in the gallery')
        self.assertIsNone(self.desktop())
        self.actions('Activate', 'enable-desktop-extension', '[]', '{}')
        wait_for(lambda: extension_info()['state'] == 1, what='the Shell turning the extension on')
        wait_for(lambda: NOTE not in self.actions('Describe', 'test-shell-note'), what='the note to go')
        self.assertEqual(len(self.shown_cards(2)), 2)

    def test_2_two_cards_sit_on_the_desktop_layer_and_answer_the_pointer_and_the_keyboard(self):
        self.ensure_enabled()
        self.write(snapshot(now_ms() + 3_600_000))
        self.start_host()
        cards = self.shown_cards(2)
        layer = self.desktop()['layer']
        # Above the wallpaper, in the group below every window; mapped, so on every workspace.
        self.assertTrue(layer['desktopLayerIsBottom'] and layer['mapped'], layer)
        self.assertEqual(layer['index'], layer['backgrounds'], 'right above the wallpaper')
        # At the host's places, below the top bar, each with a picture of its own size.
        places = remembered_places()
        self.assertEqual(places, [('today', 1086, 56), ('quick', 892, 240)])
        self.assertEqual([(c['x'], c['y'], c['width'], c['height'], c['picture']) for c in cards],
                         [(1086, 56, 170, 170, [170, 170]), (892, 240, 364, 170, [364, 170])])
        self.assertEqual([c['label'] for c in cards], ['Today', 'Shortcuts'])

        # What the Shell shows is the host's own drawing of each card.
        for kind, size, (x, y), width in (('today', 'small', (1086, 56), 170), ('quick', 'medium', (892, 240), 364)):
            drawn = os.path.join(self.folder, f'{kind}.png')
            subprocess.run([HOST, 'render', '--kind', kind, '--size', size, '--scale', '1', '--out', drawn], check=True,
                           timeout=30, env=dict(os.environ, GDK_BACKEND='wayland', WAYLAND_DISPLAY='wayland-0'))
            seen = os.path.join(self.folder, f'{kind}-screen.png')
            bus.call_sync('org.gnome.Shell', '/org/gnome/Shell/Screenshot', 'org.gnome.Shell.Screenshot', 'ScreenshotArea',
                          GLib.Variant('(iiiibs)', (x, y, width, 170, False, seen)), None, Gio.DBusCallFlags.NONE, 10000, None)
            self.assertLessEqual(largest_difference(pixbuf(seen), pixbuf(drawn), inset=22), 2, kind)
        if os.environ.get('PELMIR_SHELL_SCREENSHOT'):
            bus.call_sync('org.gnome.Shell', '/org/gnome/Shell/Screenshot', 'org.gnome.Shell.Screenshot', 'Screenshot',
                          GLib.Variant('(bbs)', (False, False, os.environ['PELMIR_SHELL_SCREENSHOT'])), None,
                          Gio.DBusCallFlags.NONE, 10000, None)

        # A drag with the Shell's pointer, in steps as a hand does: the card follows, the host keeps the place.
        start = (1086 + 85, 56 + 85)
        self.pointer.move(*start, over='Today')
        self.pointer.press(1, over='Today')
        for step in range(1, 11):
            self.pointer.move(start[0] - 30 * step, start[1] + 20 * step)
        self.pointer.button(1, False)
        wait_for(lambda: ('today', 786, 256) in remembered_places(), what='the dropped place remembered')
        self.assertEqual([(c['x'], c['y']) for c in self.desktop()['cards'] if c['label'] == 'Today'], [(786, 256)])
        self.assertEqual(self.opened_links(), [], 'a drag opens nothing')

        # A click opens the link under the pointer: the today card's, then the quick actions' second tile.
        self.pointer.click(786 + 40, 256 + 100, over='Today')
        wait_for(lambda: len(self.opened_links()) == 1, what='the clicked link')
        self.pointer.click(892 + 260, 240 + 110, over='Shortcuts')
        wait_for(lambda: len(self.opened_links()) == 2, what='the tile\'s link')
        # From the keyboard, as Ctrl+Alt+Tab reaches the Shell's own controls: Enter, then Tab and Space.
        focused = shell_eval('''(() => {
            const manager = Main.ctrlAltTabManager;
            const item = manager._items.find(entry => entry.root.name === 'pelmir-widgets');
            manager.focusGroup(item, global.get_current_time());
            return global.stage.get_key_focus()?.accessible_name ?? null; })()''')
        self.assertIn(focused, ('Today', 'Shortcuts'))
        self.pointer.key('Return')
        wait_for(lambda: len(self.opened_links()) == 3, what='the link opened with Enter')
        self.pointer.key('Tab')
        wait_for(lambda: shell_eval('global.stage.get_key_focus()?.accessible_name ?? null') not in (focused, None),
                 what='the next card focused')
        self.pointer.key('space')
        wait_for(lambda: len(self.opened_links()) == 4, what='the link opened with Space')
        self.assertEqual(self.opened_links()[:2], [TODAY_LINK, NEW_TASK_LINK])
        self.assertEqual(sorted(self.opened_links()[2:]), sorted([TODAY_LINK, CALENDAR_LINK]))
        shell_eval('global.stage.set_key_focus(null); true')

        # The card's menu removes it: gone from the record and from the desktop.
        self.pointer.click(892 + 300, 240 + 40, number=3, over='Shortcuts')
        item = wait_for(lambda: shell_eval('''(() => {
            const found = Main.layoutManager.uiGroup.get_children().filter(actor => actor.visible)
                .flatMap(function all(actor) { return [actor, ...actor.get_children().flatMap(all)]; })
                .find(actor => actor.label?.text === 'Remove Widget' && actor.mapped);
            let pointer = found;
            while (pointer && !pointer.constructor.name.includes('BoxPointer'))
                pointer = pointer.get_parent();
            // Once its opening animation is over, so the item stays where it is clicked.
            if (!found || !pointer || pointer.opacity !== 255 || pointer.translation_x !== 0 || pointer.translation_y !== 0)
                return null;
            const [x, y] = found.get_transformed_position();
            return [Math.round(x + found.width / 2), Math.round(y + found.height / 2)]; })()'''), what='the card\'s menu')
        self.pointer.click(*item, over='Remove Widget')
        wait_for(lambda: placed_kinds() == ['today'], what='the widget removed')
        self.assertEqual([c['label'] for c in self.shown_cards(1)], ['Today'])
        self.assertEqual(len(self.opened_links()), 4, 'the menu opened nothing')

    def test_3_a_host_that_dies_restarts_or_lies_never_breaks_the_extension(self):
        self.ensure_enabled()
        host = self.start_host()
        self.shown_cards(2)
        # A second host hands over to the first and ends: the Shell keeps one set of cards.
        second = subprocess.run([HOST, '--at-login'], env=dict(os.environ, GDK_BACKEND='wayland', WAYLAND_DISPLAY='wayland-0'),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(len(self.shown_cards(2)), 2)
        self.assertIsNone(host.poll())

        # Killed, the host takes its cards with it; started again, they come back.
        host.kill()
        host.wait()
        self.shown_cards(0)
        self.start_host()
        self.shown_cards(2)
        self.stop_host()
        self.shown_cards(0)

        # A program that took the host's name and sends what no host would.
        good = os.path.join(self.folder, 'good.png')
        subprocess.run([HOST, 'render', '--kind', 'today', '--size', 'small', '--scale', '1', '--out', good], check=True,
                       timeout=30, env=dict(os.environ, GDK_BACKEND='wayland', WAYLAND_DISPLAY='wayland-0'))
        calls = os.path.join(self.folder, 'broken-host.log')
        with open(calls, 'w') as out:
            self.host = subprocess.Popen(['/usr/bin/python3', BROKEN_HOST, BUS_NAME, CARDS_PATH, good], stdout=out)
        # Only the good picture shows; the broken one, the one larger than the screen and the card larger than the
        # screen do not, and the card listed twice is one card.
        def only_the_good_card():
            desktop = self.desktop()
            shown = [c for c in desktop['cards'] if c['visible']] if desktop else []
            return len(shown) == 1 and shown[0]['name'] == 'pelmir-widget-3' and shown[0]['picture'] == [170, 170] and desktop
        desktop = wait_for(only_the_good_card, timeout=30, what='the good card alone')
        self.assertEqual(sorted(c['name'] for c in desktop['cards']), ['pelmir-widget-1', 'pelmir-widget-2', 'pelmir-widget-3'])
        wait_for(lambda: self.shell_says('refused a picture of 20000×20000, larger than the screen'), what='the refusal')
        self.assertTrue(self.shell_says('refused a card of 99999×170, larger than the screen'))
        self.assertTrue(self.shell_says('card 1: the picture is not a PNG image'))

        # Its next picture is broken and its list has the wrong types: the card keeps what it showed.
        bus.call_sync(BUS_NAME, CARDS_PATH, 'org.pelmir.Test.BrokenHost', 'Break', None, None, Gio.DBusCallFlags.NONE, 10000, None)
        wait_for(lambda: self.shell_says('GetCards:'), what='the wrong list refused')
        wait_for(lambda: self.shell_says('card 3:'), what='the broken picture refused')
        self.assertEqual([(c['name'], c['picture']) for c in self.desktop()['cards'] if c['visible']], [('pelmir-widget-3', [170, 170])])
        self.assertEqual(extension_info()['state'], 1)

    def shell_says(self, text):
        with open(self.shell_log, errors='replace') as f:
            f.seek(self.shell_log_start)
            return text in f.read()


if __name__ == '__main__':
    HOST, WRITER, SHARE, BROKEN_HOST = (os.path.abspath(path) for path in sys.argv[1:5])
    del sys.argv[1:5]
    if not shutil.which('gnome-shell'):
        print('gnome-shell is not installed: skipped', file=sys.stderr)
        sys.exit(SKIPPED)
    if subprocess.run(['unshare', '-m', 'true'], capture_output=True).returncode != 0:
        print('no mount namespace for the Shell (needs root): skipped', file=sys.stderr)
        sys.exit(SKIPPED)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    started = time.monotonic()
    result = unittest.main(verbosity=2, exit=False).result
    print(f'the Shell started in {getattr(ShellExtensionTest, "startup_seconds", 0):.1f} s; '
          f'all cases took {time.monotonic() - started:.1f} s', file=sys.stderr)
    if not result.wasSuccessful() and getattr(ShellExtensionTest, 'shell_output', None):
        print('--- the Shell said:\n' + ShellExtensionTest.shell_output[:4000] + '\n...\n' + ShellExtensionTest.shell_output[-3000:], file=sys.stderr)
    sys.exit(0 if result.wasSuccessful() else 1)
