#!/usr/bin/env python3
"""End-to-end tests of the widget host's side of the GNOME Shell extension, with a stand-in Shell on the session
bus (fake_gnome_shell.py): the host finds the Shell and the extension's state, the gallery's button turns it on
through the Shell, the widgets then leave the host's own desktop windows for the Shell's cards (and come back when
the extension goes off or the Shell leaves), and the host's org.pelmir.Widgets.DesktopCards interface gives the
Shell the cards, their pictures and their changes and takes its clicks, keys, moves and removals, for the Shell
alone. The real Shell runs the extension in shell_extension_e2e.py. Run inside tests/e2e/session-run with the
paths of pelmir-widgets, the snapshot writer and the stand-in Shell."""

import json
import os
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
from widgets_e2e import (BUS_NAME, CONTAINER, OBJECT_PATH, PLACES, QUICK, TODAY, desktop_windows,  # noqa: E402
                         now_ms, placed_kinds, position, record_widget_links, recorded_links, remembered_places,
                         snapshot)

HOST = WRITER = FAKE_SHELL = None
UUID = 'desktop-widgets@pelmir.org'
CARDS_PATH = OBJECT_PATH + '/DesktopCards'
CARDS = 'org.pelmir.Widgets.DesktopCards'
NOTE = 'To show your widgets on the desktop, turn on their GNOME Shell extension.'
INSTALLED, ENABLED, DISABLED = 6, 1, 2
# The Shell's work area on a 1280×800 monitor under its 32-pixel top bar.
WORK_AREA = (0, 32, 1280, 768)
bus = None


def wait_for(condition, timeout=20.0, what='condition'):
    return e2e_support.wait_for(condition, timeout, what)


def actions(method, *arguments):
    return subprocess.run(['gdbus', 'call', '--session', '--dest', BUS_NAME, '--object-path', OBJECT_PATH,
                           '--method', f'org.gtk.Actions.{method}', *arguments],
                          check=True, capture_output=True, text=True, timeout=15).stdout


def shell_note():
    """The note about the extension the gallery shows, '' when none."""
    answer = actions('Describe', 'test-shell-note')
    return NOTE if NOTE in answer else ''


def png(data):
    loader = GdkPixbuf.PixbufLoader.new_with_type('png')
    loader.write(data)
    loader.close()
    return loader.get_pixbuf()


def alpha_at(pixbuf, x, y):
    return pixbuf.get_pixels()[y * pixbuf.get_rowstride() + x * pixbuf.get_n_channels() + 3]


class ShellCardsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='shell-cards-', dir=os.environ.get('TMPDIR'))
        self.log = os.path.join(self.folder, 'shell.log')
        self.shell = self.host = None
        os.makedirs(CONTAINER, exist_ok=True)
        for path in (os.path.join(CONTAINER, 'WidgetSnapshot.json'), PLACES):
            if os.path.exists(path):
                os.remove(path)
        with open(os.path.join(CONTAINER, 'WidgetPlacements.json'), 'w') as f:
            json.dump({'widgets': [{'kind': 'today', 'family': 'small'}, {'kind': 'quick', 'family': 'medium'}]}, f)
        self.record_links()

    def tearDown(self):
        for process in (self.host, self.shell):
            e2e_support.stop(process)
        subprocess.run(['rm', '-rf', self.folder])

    def start_shell(self, state):
        start = len(self.heard())
        self.shell = subprocess.Popen([sys.executable, FAKE_SHELL, self.log, UUID, str(state), BUS_NAME, CARDS_PATH])
        wait_for(lambda: any('owned' in entry for entry in self.heard()[start:]), what='the stand-in Shell on the bus')

    def start_host(self, *arguments):
        self.host_errors = os.path.join(self.folder, f'host-{time.monotonic_ns()}.err')
        with open(self.host_errors, 'w') as errors:
            self.host = subprocess.Popen([HOST, *arguments], stdout=subprocess.DEVNULL, stderr=errors)
        # Its first drawing builds the session's font cache.
        wait_for(lambda: 'test-shell-note' in actions_list(), timeout=90, what='the host on the bus')

    def heard(self):
        return e2e_support.json_lines(self.log)

    def signals(self, name, since=0):
        return [entry['arguments'] for entry in self.heard()[since:] if entry.get('signal') == name]

    def call(self, method, signature='()', *arguments):
        """A method of the host's cards, called by the Shell; its reply as one tuple."""
        parameters = GLib.Variant(signature, arguments)
        listed = [GLib.Variant('v', parameters.get_child_value(i)) for i in range(parameters.n_children())]
        reply = bus.call_sync('org.gnome.Shell', '/org/pelmir/Test/FakeShell', 'org.pelmir.Test.FakeShell', 'Call',
                              GLib.Variant.new_tuple(GLib.Variant('s', method),
                                                     GLib.Variant.new_array(GLib.VariantType('v'), listed)),
                              GLib.VariantType('(av)'), Gio.DBusCallFlags.NONE, 30000, None)
        values = reply.get_child_value(0)
        return GLib.Variant.new_tuple(*[values.get_child_value(i).get_variant() for i in range(values.n_children())])

    def cards(self):
        cards, texts = self.call('GetCards').unpack()
        return cards

    def picture(self, card_id, scale):
        return bytes(self.call('GetPicture', '(td)', card_id, scale).get_child_value(0).get_data_as_bytes().get_data())

    def record_links(self):
        record_widget_links(self.folder, os.path.join(self.folder, 'opened'))

    def opened_links(self):
        return recorded_links(os.path.join(self.folder, 'opened'))

    def write(self, value):
        path = os.path.join(self.folder, 'snapshot.json')
        with open(path, 'w') as f:
            f.write(json.dumps(value))
        subprocess.run([WRITER, path], check=True, timeout=30)

    def test_the_gallery_turns_the_extension_on_and_the_widgets_move_between_the_shell_and_the_desktop(self):
        self.start_shell(INSTALLED)
        self.start_host()
        # Off in the Shell: the host's own desktop windows, and the gallery's note with its button.
        wait_for(lambda: desktop_windows(TODAY) and desktop_windows(QUICK), timeout=60, what='the widgets on the X11 desktop')
        places = {name: position(desktop_windows(name)[0]) for name in (TODAY, QUICK)}
        wait_for(lambda: shell_note(), timeout=60, what='the note about the extension')
        self.assertEqual(self.cards(), [], 'no cards for the Shell while its extension is off')

        actions('Activate', 'enable-desktop-extension', '[]', '{}')
        wait_for(lambda: any(entry.get('call') == 'EnableExtension' for entry in self.heard()), what='the Shell asked')
        self.assertEqual([entry['arguments'] for entry in self.heard() if entry.get('call') == 'EnableExtension'], [[UUID]])
        wait_for(lambda: not desktop_windows(TODAY) and not desktop_windows(QUICK), what='the desktop windows to close')
        wait_for(lambda: not shell_note(), what='the note to go')
        # The cards keep the places the windows had.
        self.call('SetWorkAreas', '(a(iiii))', [WORK_AREA])
        cards = wait_for(lambda: len(self.cards()) == 2 and self.cards(), what='two cards for the Shell')
        self.assertEqual([(kind, size, (x, y), (width, height)) for _, kind, size, x, y, width, height, _, _ in cards],
                         [('today', 'small', places[TODAY], (170, 170)), ('quick', 'medium', places[QUICK], (364, 170))])
        self.assertEqual([card[7] for card in cards], ['Today & Overdue', 'Quick Actions'])
        with open(self.host_errors) as f:
            self.assertNotRegex(f.read(), r'CRITICAL|WARNING')

        # Turned off in the Shell's own settings: back to the desktop windows, at the same places.
        self.shell_state(DISABLED)
        wait_for(lambda: desktop_windows(TODAY) and desktop_windows(QUICK), timeout=60, what='the windows back')
        self.assertEqual({name: position(desktop_windows(name)[0]) for name in (TODAY, QUICK)}, places)
        wait_for(lambda: shell_note(), what='the note back')
        self.assertEqual(self.cards(), [])

        # The Shell ending (a restart of GNOME on X11) leaves the windows; its return with the extension on takes
        # them again.
        self.shell_state(ENABLED)
        wait_for(lambda: not desktop_windows(TODAY), what='the desktop windows to close again')
        e2e_support.stop(self.shell)
        wait_for(lambda: desktop_windows(TODAY) and desktop_windows(QUICK), timeout=60, what='the windows without a Shell')
        self.start_shell(ENABLED)
        wait_for(lambda: not desktop_windows(TODAY) and not desktop_windows(QUICK), what='the Shell taking the widgets')
        self.assertEqual(len(self.cards()), 2)
        self.assertIsNone(self.host.poll())

    def shell_state(self, state):
        bus.call_sync('org.gnome.Shell', '/org/pelmir/Test/FakeShell', 'org.pelmir.Test.FakeShell', 'SetState',
                      GLib.Variant('(d)', (state,)), None, Gio.DBusCallFlags.NONE, 30000, None)

    def test_the_shell_gets_each_cards_picture_and_hears_when_it_changes(self):
        self.start_shell(ENABLED)
        self.start_host('--at-login')
        self.call('SetWorkAreas', '(a(iiii))', [WORK_AREA])
        # Below the Shell's top bar from the start, in the corner where desktop widgets go.
        cards = wait_for(lambda: len(self.cards()) == 2 and self.cards(), what='two cards')
        (today, _, _, *today_place), (quick, _, _, *quick_place) = [card[:7] for card in cards]
        self.assertEqual(today_place, [1280 - 24 - 170, 32 + 24, 170, 170])
        self.assertEqual(quick_place[2:], [364, 170])
        self.assertEqual(desktop_windows(TODAY), [], 'no window of the host\'s own on the desktop')
        self.assertEqual(remembered_places(), [('today', 1086, 56), ('quick', *quick_place[:2])])

        before = self.picture(today, 2.0)
        picture = png(before)
        self.assertEqual((picture.get_width(), picture.get_height()), (340, 340))
        self.assertEqual(alpha_at(picture, 1, 1), 0, 'the rounded corner is transparent')
        self.assertEqual(alpha_at(picture, 170, 170), 255, 'the card is opaque')
        self.assertEqual(png(self.picture(quick, 1.0)).get_width(), 364)

        # New figures, then the card's expiry: the Shell hears each and gets another picture.
        start = len(self.heard())
        self.write(snapshot(now_ms() + 3_600_000, card_until_ms=now_ms() + 6_000))
        wait_for(lambda: [today] in self.signals('CardChanged', start) and [quick] in self.signals('CardChanged', start),
                 what='both cards changed')
        fresh = self.picture(today, 2.0)
        self.assertNotEqual(fresh, before)
        stale_start = len(self.heard())
        wait_for(lambda: [today] in self.signals('CardChanged', stale_start), timeout=30, what='the card going stale')
        self.assertNotIn(self.picture(today, 2.0), (fresh, before))

        # Monitors change: a card left off every screen area moves into one.
        start = len(self.heard())
        self.call('SetWorkAreas', '(a(iiii))', [(0, 0, 800, 600)])
        wait_for(lambda: self.signals('CardsChanged', start), what='the cards placed again')
        for _, _, _, x, y, width, height, _, _ in self.cards():
            self.assertTrue(0 <= x and x + width <= 800 and 0 <= y and y + height <= 600, (x, y))

        for method, signature, arguments in (('GetPicture', '(td)', (today, 100.0)), ('GetPicture', '(td)', (999, 1.0)),
                                             ('GetPicture', '(td)', (today, float('nan'))),
                                             ('SetWorkAreas', '(a(iiii))', ([],)),
                                             ('SetWorkAreas', '(a(iiii))', ([(0, 0, -5, 10)],))):
            with self.assertRaises(GLib.Error, msg=f'{method}{arguments}') as refused:
                self.call(method, signature, *arguments)
            self.assertIn('InvalidArgs', refused.exception.message)

    def test_clicks_keys_moves_and_removals_from_the_shell_reach_the_host(self):
        self.start_shell(ENABLED)
        self.start_host('--at-login')
        self.call('SetWorkAreas', '(a(iiii))', [WORK_AREA])
        self.write(snapshot(now_ms() + 3_600_000))
        (today, *_), (quick, *_) = wait_for(lambda: len(self.cards()) == 2 and self.cards(), what='two cards')

        # Enter on a card opens its own link; a click, the link under the pointer (a quick action's tile).
        self.assertEqual(self.call('Activate', '(t)', today).unpack(), (True,))
        self.assertEqual(self.call('ActivateAt', '(tdd)', quick, 260.0, 110.0).unpack(), (True,))
        self.assertEqual(self.call('ActivateAt', '(tdd)', quick, 60.0, 20.0).unpack(), (True,))
        wait_for(lambda: len(self.opened_links()) == 3, what='three links handed to the desktop')
        self.assertEqual(self.opened_links(), ['pelmir-widget://app/MyTasks?tab=today-overdue',
                                               'pelmir-widget://app/MyTasks?widgetAction=new-task',
                                               'pelmir-widget://app/Calendar'])
        with self.assertRaises(GLib.Error):
            self.call('ActivateAt', '(tdd)', quick, 500.0, 10.0)

        # Only the Shell speaks for the desktop: any other program on the bus is refused, and opens nothing.
        for method, signature, arguments in (('GetCards', '()', ()), ('Activate', '(t)', (today,)),
                                             ('Move', '(tii)', (today, 0, 40)), ('Remove', '(t)', (today,))):
            with self.assertRaises(GLib.Error, msg=method) as refused:
                bus.call_sync(BUS_NAME, CARDS_PATH, CARDS, method, GLib.Variant(signature, arguments), None,
                              Gio.DBusCallFlags.NONE, 10000, None)
            self.assertIn('AccessDenied', refused.exception.message)

        # A drop is remembered; one off every screen is not, and the Shell is told the place kept.
        self.assertEqual(self.call('Move', '(tii)', today, 400, 300).unpack(), (400, 300))
        wait_for(lambda: ('today', 400, 300) in remembered_places(), what='the place remembered')
        self.assertEqual(self.call('Move', '(tii)', today, 5000, -3000).unpack(), (400, 300))
        self.assertEqual(self.call('Move', '(tii)', today, 2147483647, 2147483647).unpack(), (400, 300))
        self.assertEqual(remembered_places()[0], ('today', 400, 300))

        # Remove from the card's menu: gone from the record, the places and the Shell's list.
        start = len(self.heard())
        self.call('Remove', '(t)', today)
        wait_for(lambda: placed_kinds() == ['quick'], what='the widget removed')
        wait_for(lambda: self.signals('CardsChanged', start), what='the Shell told')
        self.assertEqual([card[0] for card in self.cards()], [quick])
        self.assertEqual([kind for kind, _, _ in remembered_places()], ['quick'])
        # Without a gallery the host lives for the Shell's last card, and ends with it.
        self.assertIsNone(self.host.poll())
        self.call('Remove', '(t)', quick)
        self.assertEqual(self.host.wait(30), 0)
        self.assertEqual(placed_kinds(), [])
        self.assertEqual(len(self.opened_links()), 3, 'no move or removal opened a link')


def actions_list():
    try:
        return actions('List')
    except subprocess.CalledProcessError:
        return ''


if __name__ == '__main__':
    HOST = os.path.abspath(sys.argv.pop(1))
    WRITER = os.path.abspath(sys.argv.pop(1))
    FAKE_SHELL = os.path.abspath(sys.argv.pop(1))
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    unittest.main(verbosity=2)
