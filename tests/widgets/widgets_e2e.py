#!/usr/bin/env python3
"""End-to-end tests of the widget host on a desktop session: the app's snapshot write reaches a running
host at once, entries switch at their dates, the render command draws the current snapshot, a click or a key
on a widget reaches the app through the desktop, each widget is a window on the X11 desktop layer that keeps
the place it is dragged to, the host starts at login when asked and once per session, and the app's menu
starts it. Run inside tests/e2e/session-run with the paths of pelmir-widgets, the snapshot writer and, when
built, the app. With a window manager in the session (PELMIR_SESSION_WINDOW_MANAGER), the desktop-layer tests
read what the manager made of the widgets' windows."""

import ctypes
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../e2e'))
import e2e_support  # noqa: E402

HOST = WRITER = APP = None
GROUP = 'test.pelmir.shared'
BUS_NAME = GROUP + '.Widgets'
OBJECT_PATH = '/' + BUS_NAME.replace('.', '/')
DATA = os.environ.get('XDG_DATA_HOME', '')
CONTAINER = os.path.join(DATA, GROUP)
SITE = os.environ.get('PELMIR_TEST_SITE_DIR', '')
CONFIG = os.environ.get('XDG_CONFIG_HOME', '')
PLACES = os.path.join(CONFIG, 'pelmir', 'widgets.json')
AUTOSTART = os.path.join(CONFIG, 'autostart', 'pelmir-widgets.desktop')
TODAY, QUICK = 'Today & Overdue', 'Quick Actions'
MANAGER = os.environ.get('PELMIR_SESSION_WINDOW_MANAGER', '')
EVERY_DESKTOP = 0xFFFFFFFF


def xdotool(*arguments):
    """xdotool's words on standard output; a search that finds nothing gives none."""
    return subprocess.run(['xdotool', *map(str, arguments)], capture_output=True, text=True, timeout=30).stdout.split()


def desktop_windows(name):
    """The mapped windows of the desktop widgets with this display name."""
    return xdotool('search', '--onlyvisible', '--name', f'^{re.escape(name)}$')


def desktop_window(name):
    windows = wait_for(lambda: desktop_windows(name), timeout=60, what=f'the {name} widget on the desktop')
    assert len(windows) == 1, f'one {name} widget, not {len(windows)}'
    return windows[0]


def window_properties(window, *names, root=False):
    """The named properties of a window (or of the root) as xprop prints them, one line each."""
    target = ['-root'] if root else ['-id', window]
    return subprocess.run(['xprop', *target, *names], capture_output=True, text=True, timeout=15, check=True).stdout


def net_states(window):
    """The window's states, less the focus, which some managers note there too."""
    return set(re.findall(r'_NET_WM_STATE_\w+', window_properties(window, '_NET_WM_STATE'))) - {'_NET_WM_STATE_FOCUSED'}


def net_desktop(window):
    found = re.search(r'= (\d+)', window_properties(window, '_NET_WM_DESKTOP'))
    return int(found.group(1)) if found else None


def root_window_value(name):
    """A single-number or single-window property of the root, as the window manager keeps it."""
    found = re.search(r'(?:#|=) (0x[0-9a-f]+|\d+)\s*$', window_properties(None, name, root=True))
    return int(found.group(1), 0) if found else None


def map_state(window):
    found = re.search(r'Map State: (\w+)', subprocess.run(['xwininfo', '-id', window], capture_output=True, text=True,
                                                           timeout=15).stdout)
    return found.group(1) if found else None


def focused_window():
    """The window with the input focus: the manager's active window when a manager runs."""
    if MANAGER:
        return root_window_value('_NET_ACTIVE_WINDOW')
    return int(xdotool('getwindowfocus')[0])


class Xlib:
    """What no command-line tool of the session does: read a pixel of the screen, and own the compositing
    manager's selection as a compositor does."""

    def __init__(self):
        lib = self.lib = ctypes.CDLL('libX11.so.6')
        pointer, window, atom = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong
        signatures = {
            'XOpenDisplay': (pointer, [ctypes.c_char_p]),
            'XDefaultRootWindow': (window, [pointer]),
            'XGetImage': (pointer, [pointer, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                    ctypes.c_ulong, ctypes.c_int]),
            'XGetPixel': (ctypes.c_ulong, [pointer, ctypes.c_int, ctypes.c_int]),
            'XFree': (ctypes.c_int, [pointer]),
            'XInternAtom': (atom, [pointer, ctypes.c_char_p, ctypes.c_int]),
            'XCreateSimpleWindow': (window, [pointer, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                             ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]),
            'XSetSelectionOwner': (ctypes.c_int, [pointer, atom, window, ctypes.c_ulong]),
            'XGetSelectionOwner': (window, [pointer, atom]),
            'XDestroyWindow': (ctypes.c_int, [pointer, window]),
            'XSync': (ctypes.c_int, [pointer, ctypes.c_int]),
            'XCloseDisplay': (ctypes.c_int, [pointer]),
        }
        for name, (result, arguments) in signatures.items():
            getattr(lib, name).restype = result
            getattr(lib, name).argtypes = arguments
        self.display = lib.XOpenDisplay(None)
        assert self.display, 'no X display'
        self.root = lib.XDefaultRootWindow(self.display)
        self.compositing = lib.XInternAtom(self.display, b'_NET_WM_CM_S0', 0)

    def close(self):
        self.lib.XCloseDisplay(self.display)

    def pixel(self, x, y):
        """The colour on the screen at this point, as (red, green, blue)."""
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = self.lib.XGetImage(self.display, self.root, x, y, 1, 1, all_planes, z_pixmap)
        assert image, f'no image at {x},{y}'
        value = self.lib.XGetPixel(image, 0, 0)
        # The image's data follows its four leading ints; both were allocated by Xlib.
        self.lib.XFree(ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2])
        self.lib.XFree(image)
        return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF

    def compositor_running(self):
        return self.lib.XGetSelectionOwner(self.display, self.compositing) != 0

    def claim_compositing(self):
        """Owns _NET_WM_CM_S0 as a compositing manager does, without compositing anything; gives the owner window."""
        owner = self.lib.XCreateSimpleWindow(self.display, self.root, -10, -10, 1, 1, 0, 0, 0)
        self.lib.XSetSelectionOwner(self.display, self.compositing, owner, 0)
        self.lib.XSync(self.display, 0)
        return owner

    def release_compositing(self, owner):
        self.lib.XDestroyWindow(self.display, owner)
        self.lib.XSync(self.display, 0)


def position(window):
    found = re.search(r'Position: (-?\d+),(-?\d+)', ' '.join(xdotool('getwindowgeometry', window)))
    return (int(found.group(1)), int(found.group(2))) if found else None


def remembered_places():
    if not os.path.exists(PLACES):
        return []
    with open(PLACES) as f:
        return [(w['kind'], w['x'], w['y']) for w in json.load(f)['widgets']]


def placed_kinds():
    with open(os.path.join(CONTAINER, 'WidgetPlacements.json')) as f:
        return [w['kind'] for w in json.load(f)['widgets']]


def accessible_nodes(limit=600):
    """Every accessible object on the session's accessibility bus, as (application, role, name, description, path to it)."""
    def call(address, destination, path, method, *arguments):
        result = subprocess.run(['gdbus', 'call', '--address', address, '--dest', destination, '--object-path', path,
                                 '--method', method, *arguments], capture_output=True, text=True, timeout=15)
        return result.stdout if result.returncode == 0 else ''

    bus = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
                          '--method', 'org.a11y.Bus.GetAddress'], capture_output=True, text=True, timeout=30).stdout
    address = re.search(r"'([^']+)'", bus).group(1)
    # gdbus names the type of the first element of an array only.
    child = re.compile(r"\('([^']*)', (?:objectpath )?'([^']*)'\)")
    text = lambda answer: unescape(re.search(r"'((?:[^'\\]|\\.)*)'", answer).group(1)) if "'" in answer else ''
    nodes = []
    pending = [(owner, path, []) for owner, path in
               child.findall(call(address, 'org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/root',
                                  'org.a11y.atspi.Accessible.GetChildren'))]
    while pending and len(nodes) < limit:
        owner, path, above = pending.pop(0)
        get = lambda name: text(call(address, owner, path, 'org.freedesktop.DBus.Properties.Get', 'org.a11y.atspi.Accessible', name))
        role = text(call(address, owner, path, 'org.a11y.atspi.Accessible.GetRoleName'))
        name = get('Name')
        nodes.append((owner, role, name, get('Description'), above))
        pending += [(o, p, above + [name]) for o, p in
                    child.findall(call(address, owner, path, 'org.a11y.atspi.Accessible.GetChildren'))]
    return nodes


def actions_call(method, *arguments):
    return subprocess.run(['gdbus', 'call', '--session', '--dest', BUS_NAME, '--object-path', OBJECT_PATH,
                           '--method', f'org.gtk.Actions.{method}', *arguments],
                          check=True, capture_output=True, text=True, timeout=15).stdout


def owner_pid(bus_name):
    """The process that owns a name on the session bus, or None."""
    result = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
                             '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
                             bus_name], capture_output=True, text=True, timeout=15)
    found = re.search(r'uint32 (\d+)', result.stdout)
    return int(found.group(1)) if result.returncode == 0 and found else None


def handle_widget_links_with(folder, script):
    """Makes a desktop entry running this script the desktop's handler of pelmir-widget links."""
    handler = os.path.join(folder, 'handler')
    with open(handler, 'w') as f:
        f.write('#!/bin/sh\n' + script)
    os.chmod(handler, 0o755)
    applications = os.path.join(os.environ['XDG_DATA_HOME'], 'applications')
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, 'pelmir-e2e.desktop'), 'w') as f:
        f.write('[Desktop Entry]\nType=Application\nName=Pelmir\n'
                f'Exec={handler} %u\nMimeType=x-scheme-handler/pelmir-widget;\n')
    with open(os.path.join(os.environ['XDG_CONFIG_HOME'], 'mimeapps.list'), 'w') as f:
        f.write('[Default Applications]\nx-scheme-handler/pelmir-widget=pelmir-e2e.desktop\n')


def record_widget_links(folder, opened):
    """The desktop's handler of pelmir-widget links writes each link it is given to the file opened."""
    handle_widget_links_with(folder, f'echo "$1" >> "{opened}"\n')


def recorded_links(opened):
    if not os.path.exists(opened):
        return []
    with open(opened) as f:
        return f.read().split()


def wait_for(condition, timeout=20.0, what='condition'):
    return e2e_support.wait_for(condition, timeout, what)


def unescape(text):
    return re.sub(r'\\(.)', lambda m: {'t': '\t', 'n': '\n'}.get(m.group(1), m.group(1)), text)


def shown():
    """Each placed widget as the host draws it now: kind, size, link, then its texts."""
    try:
        result = subprocess.run(['gdbus', 'call', '--session', '--timeout', '5', '--dest', BUS_NAME,
                                 '--object-path', OBJECT_PATH, '--method', 'org.gtk.Actions.Describe', 'test-state'],
                                capture_output=True, text=True, timeout=15)
    except subprocess.TimeoutExpired:
        return None  # the host is still busy starting (its first drawing builds the font cache)
    if result.returncode != 0:
        return None
    state = result.stdout[result.stdout.find('['):]
    return [unescape(line).split('\t') for line in re.findall(r"'((?:[^'\\]|\\.)*)'", state)]


def widget(index):
    """One placed widget as shown now, or an empty list while the host cannot say."""
    widgets = shown() or []
    return widgets[index] if index < len(widgets) else []


def snapshot(until_ms, card_until_ms=None):
    card_until_ms = card_until_ms or until_ms
    card = lambda title, value, label, path: {
        'title': title, 'value': value, 'label': label, 'detail': '', 'updated': 'Updated now',
        'validUntil': card_until_ms, 'path': path, 'actions': []}
    quick = card('Shortcuts', '', '', '/Inbox')
    quick['actions'] = [{'label': 'Plan', 'path': '/Calendar', 'icon': 'calendar'},
                        {'label': 'Write', 'path': '/MyTasks?widgetAction=new-task', 'icon': 'add'}]
    return {'version': 1, 'language': 'en', 'appearance': {}, 'validUntil': until_ms,
            'refresh': 'Stale now', 'open': '/',
            'cards': {'today': card('Today', '4', 'tasks due', '/MyTasks?tab=today-overdue'), 'quick': quick}}


def process_ended(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] == 'Z'
    except FileNotFoundError:
        return True


def now_ms():
    return time.time() * 1000


class WidgetHostTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='widgets-', dir=os.environ.get('TMPDIR'))
        os.makedirs(CONTAINER, exist_ok=True)
        for path in (os.path.join(CONTAINER, 'WidgetSnapshot.json'), os.path.join(CONTAINER, 'WidgetReload'), PLACES,
                     AUTOSTART):
            if os.path.exists(path):
                os.remove(path)
        with open(os.path.join(CONTAINER, 'WidgetPlacements.json'), 'w') as f:
            json.dump({'widgets': [{'kind': 'today', 'family': 'small'}, {'kind': 'quick', 'family': 'medium'}]}, f)
        self.app_pid_file = os.path.join(self.folder, 'app.pid')
        self.start_host()

    def start_host(self, *arguments, env=None):
        self.host_errors = os.path.join(self.folder, f'host-{time.monotonic_ns()}.err')
        with open(self.host_errors, 'w') as errors:
            self.host = subprocess.Popen([HOST, *arguments], env=env, stdout=subprocess.DEVNULL, stderr=errors)
        wait_for(lambda: len(shown() or []) == 2, timeout=90, what='the host showing two widgets')

    def stop_host(self):
        """Quit from the gallery's menu, which takes the widgets off the desktop with the host, cleanly."""
        actions_call('Activate', 'quit', '[]', '{}')
        self.assertEqual(self.host.wait(30), 0)
        with open(self.host_errors) as f:
            self.assertNotRegex(f.read(), r'CRITICAL|WARNING', 'GLib or GTK complained')

    def use_accessibility_bus(self):
        """Lets the session bus start the accessibility bus on demand."""
        services = os.path.join(DATA, 'dbus-1', 'services')
        os.makedirs(services, exist_ok=True)
        subprocess.run(['cp', '/usr/share/dbus-1/services/org.a11y.Bus.service', services], check=True)

    def tearDown(self):
        for pid_file in [self.app_pid_file]:
            if os.path.exists(pid_file):
                with open(pid_file) as f:
                    pid = int(f.read().strip())
                try:
                    os.kill(pid, 15)
                    wait_for(lambda: process_ended(pid), timeout=10, what='the app to end')
                except ProcessLookupError:
                    pass
        self.host.terminate()
        try:
            self.host.wait(10)
        except subprocess.TimeoutExpired:
            self.host.kill()
            self.host.wait()
        subprocess.run(['rm', '-rf', self.folder])

    def write(self, value):
        path = os.path.join(self.folder, 'snapshot.json')
        with open(path, 'w') as f:
            f.write(json.dumps(value) if value is not None else '')
        subprocess.run([WRITER, path], check=True, timeout=30)

    def test_snapshot_reaches_the_running_host_and_the_render_command(self):
        today, quick = shown()
        self.assertEqual(today[:3], ['today', 'small', 'pelmir-widget://app/Inbox'])
        self.assertIn('Open Pelmir to refresh', today)
        self.write(snapshot(now_ms() + 3_600_000))
        today = wait_for(lambda: next((w for w in shown() or [] if w[0] == 'today' and '4' in w), None),
                         what='the new figures in the running host')
        self.assertEqual(today[2], 'pelmir-widget://app/MyTasks?tab=today-overdue')
        self.assertEqual(today[3:], ['Today', '4', 'tasks due', 'Updated now'])
        quick = widget(1)
        self.assertEqual(quick[2], 'pelmir-widget://app/Calendar')
        self.assertEqual(quick[3:], ['Shortcuts', 'Plan', 'Write', 'Updated now'])

        out = os.path.join(self.folder, 'today.png')
        subprocess.run([HOST, 'render', '--kind', 'today', '--size', 'medium', '--out', out], check=True, timeout=30)
        with open(out, 'rb') as f:
            self.assertEqual(f.read(8), b'\x89PNG\r\n\x1a\n')
        bad = subprocess.run([HOST, 'render', '--kind', 'weather', '--size', 'small', '--out', out],
                             capture_output=True, timeout=30)
        self.assertEqual(bad.returncode, 2)

        # Removing the snapshot empties the widgets again.
        self.write(None)
        wait_for(lambda: 'Open Pelmir to refresh' in widget(0), what='the empty state after removal')

    def test_entries_switch_at_the_cards_expiry(self):
        # Far enough ahead for a host whose first drawing builds the session's font cache.
        self.write(snapshot(now_ms() + 3_600_000, card_until_ms=now_ms() + 8_000))
        wait_for(lambda: '4' in widget(0), what='the fresh card')
        stale = wait_for(lambda: 'Stale now' in widget(0) and widget(0), timeout=30, what='the stale entry at the expiry')
        self.assertEqual(stale[2], 'pelmir-widget://app/Inbox')
        self.assertEqual(stale[3], 'Today', 'the title stays')

    def handle_links_with(self, script):
        handle_widget_links_with(self.folder, script)

    def opened_links(self):
        return recorded_links(os.path.join(self.folder, 'opened'))

    def record_links(self):
        record_widget_links(self.folder, os.path.join(self.folder, 'opened'))

    def click(self, tile, x, y):
        subprocess.run(['gdbus', 'call', '--session', '--dest', BUS_NAME, '--object-path', OBJECT_PATH,
                        '--method', 'org.gtk.Actions.Activate', 'test-click', f'[<(uint32 {tile}, {x}, {y})>]', '{}'],
                       check=True, capture_output=True, timeout=10)

    def test_clicks_hand_the_cards_links_to_the_desktop(self):
        opened = os.path.join(self.folder, 'opened')
        self.handle_links_with(f'echo "$1" >> "{opened}"\n')
        self.write(snapshot(now_ms() + 3_600_000))
        wait_for(lambda: '4' in widget(0), what='the card')
        def links():
            if not os.path.exists(opened):
                return []
            with open(opened) as f:
                return f.read().split()
        self.click(0, 40.0, 100.0)
        wait_for(lambda: len(links()) == 1, what='the today link')
        # The medium quick actions: the second tile opens its own page, the heading the widget's.
        self.click(1, 260.0, 110.0)
        wait_for(lambda: len(links()) == 2, what='the tile link')
        self.click(1, 60.0, 20.0)
        wait_for(lambda: len(links()) == 3, what='the widget link')
        self.assertEqual(links(), ['pelmir-widget://app/MyTasks?tab=today-overdue',
                                   'pelmir-widget://app/MyTasks?widgetAction=new-task',
                                   'pelmir-widget://app/Calendar'])

    def test_each_widget_is_a_window_on_the_desktop_layer(self):
        desktop_states = {'_NET_WM_STATE_BELOW', '_NET_WM_STATE_STICKY', '_NET_WM_STATE_SKIP_TASKBAR',
                          '_NET_WM_STATE_SKIP_PAGER'}
        # openbox keeps no sticky state: it has "every desktop" only as the desktop number, and writes the states
        # it has, so a sticky state read here would be the program's, not the manager's.
        if MANAGER == 'openbox':
            desktop_states.remove('_NET_WM_STATE_STICKY')
        managed = re.findall(r'0x[0-9a-f]+', window_properties(None, '_NET_CLIENT_LIST', root=True)) if MANAGER else []
        for name, size in ((TODAY, (170, 170)), (QUICK, (364, 170))):
            window = desktop_window(name)
            if MANAGER:
                self.assertIn(int(window), [int(w, 16) for w in managed], f'{MANAGER} manages {name}')
            wait_for(lambda: net_states(window) == desktop_states and net_desktop(window) == EVERY_DESKTOP,
                     what=f'{name} below the others, on every desktop and in no window list')
            geometry = ' '.join(xdotool('getwindowgeometry', window))
            self.assertIn(f'Geometry: {size[0]}x{size[1]}', geometry, name)
        today, quick = position(desktop_window(TODAY)), position(desktop_window(QUICK))
        self.assertFalse(abs(today[0] - quick[0]) < 364 and abs(today[1] - quick[1]) < 170, 'side by side, not stacked')
        if not MANAGER:
            return

        # On the second desktop the manager hides the gallery, a window of the first one, and keeps the widgets.
        gallery = wait_for(lambda: desktop_windows('Pelmir Widgets'), what='the gallery')[0]
        subprocess.run(['wmctrl', '-s', '1'], check=True, timeout=15)
        wait_for(lambda: root_window_value('_NET_CURRENT_DESKTOP') == 1, what='the second desktop')
        wait_for(lambda: map_state(gallery) == 'IsUnMapped', what='the gallery hidden with the first desktop')
        for name in (TODAY, QUICK):
            window = desktop_window(name)
            self.assertEqual(map_state(window), 'IsViewable', f'{name} on the second desktop')
            self.assertEqual(net_desktop(window), EVERY_DESKTOP, name)
            self.assertEqual(net_states(window), desktop_states, name)
        if os.environ.get('PELMIR_WIDGETS_SCREENSHOT'):
            # For a person to look at: the second desktop with its widgets.
            subprocess.run(['import', '-window', 'root', os.environ['PELMIR_WIDGETS_SCREENSHOT']], timeout=30)
        subprocess.run(['wmctrl', '-s', '0'], check=True, timeout=15)
        wait_for(lambda: map_state(gallery) == 'IsViewable', what='the gallery back with the first desktop')

    def test_the_cards_corners_follow_the_compositor(self):
        x11 = Xlib()
        self.addCleanup(x11.close)
        window = desktop_window(TODAY)
        left, top = position(window)
        # The card's own surface, in its top margin; then its top-left corner, outside the rounded shape.
        surface = lambda: x11.pixel(left + 85, top + 6)
        corner = lambda: x11.pixel(left, top)
        wait_for(lambda: surface() != (0, 0, 0), what='the card drawn')
        if MANAGER == 'xfwm4':
            # A real compositor shows what is behind the rounded corner, never the card.
            self.assertTrue(x11.compositor_running())
            wait_for(lambda: corner() != surface(), what='the desktop through the corner')
            return
        self.assertFalse(x11.compositor_running())
        self.assertEqual(corner(), surface(), 'square and opaque: no black corner without a compositor')
        # A compositor arrives (a stand-in that owns the selection and draws nothing, so see-through pixels come
        # out black): the card turns round; when it leaves, square again.
        owner = x11.claim_compositing()
        wait_for(lambda: corner() == (0, 0, 0), what='the rounded corner once a compositor runs')
        self.assertNotEqual(surface(), (0, 0, 0))
        x11.release_compositing(owner)
        wait_for(lambda: corner() == surface(), what='the square corner once the compositor left')

    def test_the_keyboard_leads_from_the_gallery_to_a_desktop_widget(self):
        # Window switchers skip the desktop widgets; the gallery's card menu leads to them.
        self.record_links()
        self.write(snapshot(now_ms() + 3_600_000))
        wait_for(lambda: '4' in widget(0), what='the card')
        gallery = wait_for(lambda: desktop_windows('Pelmir Widgets'), what='the gallery')[0]
        xdotool('windowactivate' if MANAGER else 'windowfocus', '--sync', gallery)
        wait_for(lambda: focused_window() == int(gallery), what='the gallery focused')
        today = desktop_window(TODAY)
        # The first card has the focus: its menu, then its first item, Show on Desktop.
        xdotool('key', 'Menu')
        xdotool('key', 'Return')
        wait_for(lambda: focused_window() == int(today), what='the today widget focused on the desktop')
        start = position(today)
        xdotool('key', 'Right', 'Right', 'Down')
        moved = (start[0] + 20, start[1] + 10)
        wait_for(lambda: position(today) == moved, what='the widget moved by its arrow keys')
        wait_for(lambda: ('today', *moved) in remembered_places(), what='the new place remembered')
        xdotool('key', 'Return')
        wait_for(lambda: self.opened_links(), what='the link opened with Enter on the desktop widget')
        self.assertEqual(self.opened_links(), ['pelmir-widget://app/MyTasks?tab=today-overdue'])

    def test_a_dragged_widget_keeps_its_place_and_removing_the_last_one_ends_the_host(self):
        self.record_links()
        window = desktop_window(TODAY)
        start = position(window)
        # Grab the card's body and drag it down and to the left in steps, as a hand does; halfway the app
        # publishes new figures, which the widget draws without leaving the hand.
        xdotool('mousemove', '--sync', start[0] + 85, start[1] + 85)
        xdotool('mousedown', 1)
        for step in range(1, 11):
            xdotool('mousemove', '--sync', start[0] + 85 - 30 * step, start[1] + 85 + 20 * step)
            if step == 5:
                self.write(snapshot(now_ms() + 3_600_000))
                wait_for(lambda: '4' in widget(0), what='the new figures during the drag')
                wait_for(lambda: position(window) == (start[0] - 150, start[1] + 100), what='the widget under the hand')
        xdotool('mouseup', 1)
        moved = (start[0] - 300, start[1] + 200)
        wait_for(lambda: position(window) == moved, what='the widget following the pointer')
        wait_for(lambda: ('today', *moved) in remembered_places(), what='the new place remembered')

        # The next run puts it back there; the other widget keeps its own place.
        quick_place = position(desktop_window(QUICK))
        self.stop_host()
        self.start_host()
        self.assertEqual(position(desktop_window(TODAY)), moved)
        self.assertEqual(position(desktop_window(QUICK)), quick_place)

        # Removed in the gallery (its first card has the focus), the widget's desktop window goes too.
        xdotool('windowfocus', '--sync', desktop_windows('Pelmir Widgets')[0])
        xdotool('key', 'Delete')
        wait_for(lambda: not desktop_windows(TODAY), what='the removed widget\'s window to close')
        self.assertEqual(placed_kinds(), ['quick'])
        self.assertEqual(remembered_places(), [('quick', *quick_place)])

        # Without the gallery the host lives on for the widget left, until that one is removed from the desktop.
        actions_call('Activate', 'test-close-gallery', '[]', '{}')
        wait_for(lambda: not desktop_windows('Pelmir Widgets'), what='the gallery to close')
        self.assertIsNone(self.host.poll(), 'the host stays for the widget left')
        xdotool('windowfocus', '--sync', desktop_window(QUICK))
        xdotool('key', 'Delete')
        self.assertEqual(self.host.wait(30), 0, 'the host ends with its last widget')
        self.assertEqual(placed_kinds(), [])
        self.assertEqual(self.opened_links(), [], 'neither the drag nor a removal opened a link')

    def test_the_keyboard_opens_a_widgets_link(self):
        self.record_links()
        self.write(snapshot(now_ms() + 3_600_000))
        wait_for(lambda: '4' in widget(0), what='the card')
        xdotool('windowfocus', '--sync', desktop_window(TODAY))
        xdotool('key', 'Return')
        wait_for(lambda: len(self.opened_links()) == 1, what='the link opened with Enter')
        xdotool('windowfocus', '--sync', desktop_window(QUICK))
        xdotool('key', 'space')
        wait_for(lambda: len(self.opened_links()) == 2, what='the link opened with Space')
        # In the gallery the first card has the focus, and Tab goes on to the next.
        xdotool('windowfocus', '--sync', wait_for(lambda: desktop_windows('Pelmir Widgets'), what='the gallery')[0])
        xdotool('key', 'Return', 'Tab', 'space')
        wait_for(lambda: len(self.opened_links()) == 4, what='the links opened in the gallery')
        self.assertEqual(self.opened_links(), ['pelmir-widget://app/MyTasks?tab=today-overdue',
                                               'pelmir-widget://app/Calendar'] * 2)

    def test_screen_readers_get_each_widgets_heading_and_figure(self):
        self.stop_host()
        self.use_accessibility_bus()
        self.start_host(env=dict(os.environ, GTK_A11Y='atspi'))
        self.write(snapshot(now_ms() + 3_600_000))
        wait_for(lambda: '4' in widget(0), what='the card')
        def today_cards():
            found = [node for node in accessible_nodes() if node[2] == 'Today']
            return found if len(found) >= 2 else None
        cards = wait_for(today_cards, timeout=60, what='the today cards on the accessibility bus')
        # One on the desktop, one in the gallery; each a button with the card's figure as its description.
        self.assertEqual(sorted(node[4][1] for node in cards), ['Pelmir Widgets', TODAY])
        for owner, role, name, description, above in cards:
            self.assertEqual((role, description), ('button', '4 tasks due'), above[0])
        quick = [node for node in accessible_nodes() if node[2] == 'Shortcuts']
        self.assertEqual({(node[1], node[3]) for node in quick}, {('button', 'Plan, Write')})

    def test_without_x11_the_gallery_is_the_widgets_home(self):
        # A display that is not X11 (GTK's broadway display here, as a Wayland session would be): no window can
        # go on the desktop, so the widgets stay in the gallery, which says so the first time.
        self.stop_host()
        runtime = os.environ['XDG_RUNTIME_DIR']
        for number in range(40, 80):
            display = subprocess.Popen(['gtk4-broadwayd', f':{number}'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_for(lambda: display.poll() is not None or os.path.exists(os.path.join(runtime, f'broadway{number + 1}.socket')),
                        what='the broadway display') and display.poll() is None:
                break
        self.addCleanup(lambda: (display.terminate(), display.wait(10)))
        env = dict(os.environ, GDK_BACKEND='broadway', BROADWAY_DISPLAY=f':{number}')
        for note in ('Your widgets stay in this window on this desktop.', ''):
            self.start_host(env=env)
            self.assertEqual(desktop_windows(TODAY), [], 'nothing on the X11 desktop')
            self.assertIn(f'<{note!r}>', actions_call('Describe', 'test-gallery-note'), 'the note on the first run only')
            if note:
                self.stop_host()
        # The gallery is the host here: closing it ends the host, and the widgets stay placed.
        actions_call('Activate', 'test-close-gallery', '[]', '{}')
        self.assertEqual(self.host.wait(30), 0)
        self.assertEqual(placed_kinds(), ['today', 'quick'])

    def test_the_login_switch_writes_and_removes_the_autostart_entry(self):
        self.assertIn('false', actions_call('Describe', 'autostart'), 'off by default')
        self.assertFalse(os.path.exists(AUTOSTART))
        actions_call('SetState', 'autostart', '<true>', '{}')
        wait_for(lambda: os.path.exists(AUTOSTART), what='the autostart entry')
        with open(AUTOSTART) as f:
            entry = f.read()
        self.assertIn('Type=Application', entry)
        exec_line = re.search(r'^Exec=(.*)$', entry, re.M).group(1)
        self.assertRegex(exec_line, r'^"/[^"]*/pelmir-widgets" --at-login$')
        self.assertIn('true', actions_call('Describe', 'autostart'))
        actions_call('SetState', 'autostart', '<false>', '{}')
        wait_for(lambda: not os.path.exists(AUTOSTART), what='the entry removed')

        # Started at login, the host puts the widgets on the desktop and shows no gallery.
        self.stop_host()
        self.host = subprocess.Popen([HOST, '--at-login'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desktop_window(TODAY)
        self.assertEqual(desktop_windows('Pelmir Widgets'), [])

    def test_two_starts_at_once_end_with_one_host(self):
        self.stop_host()
        first = subprocess.Popen([HOST], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        second = subprocess.Popen([HOST], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.host = first
        ended = wait_for(lambda: [p for p in (first, second) if p.poll() is not None], timeout=60,
                         what='one of the two hosts to hand over and end')
        self.assertEqual(len(ended), 1)
        self.assertEqual(ended[0].returncode, 0)
        self.host = second if ended[0] is first else first
        self.assertEqual(owner_pid(BUS_NAME), self.host.pid)
        desktop_window(TODAY)
        desktop_window(QUICK)

    @unittest.skipUnless(APP or len(sys.argv) > 3, 'the app is not built')
    def test_the_apps_menu_starts_the_widgets(self):
        self.stop_host()
        app = subprocess.Popen([APP], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(self.app_pid_file, 'w') as f:
            f.write(str(app.pid))
        def menu_ready():
            listed = subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.pelmir.Pelmir', '--object-path',
                                     '/org/pelmir/Pelmir', '--method', 'org.gtk.Actions.List'],
                                    capture_output=True, text=True, timeout=15).stdout
            return "'showDesktopWidgets'" in listed
        wait_for(menu_ready, timeout=60, what='the app and its menu')
        subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.pelmir.Pelmir', '--object-path', '/org/pelmir/Pelmir',
                        '--method', 'org.gtk.Actions.Activate', 'showDesktopWidgets', '[]', '{}'],
                       check=True, capture_output=True, timeout=30)
        host = wait_for(lambda: owner_pid(BUS_NAME), timeout=60, what='the widget host started by the app')
        def stop_started_host():
            os.kill(host, 15)
            wait_for(lambda: process_ended(host) and owner_pid(BUS_NAME) is None, what='the started host to end')
        self.addCleanup(stop_started_host)
        desktop_window(TODAY)
        wait_for(lambda: desktop_windows('Pelmir Widgets'), timeout=60, what='the gallery')
        # The workspace page the app opened published its figures as it loaded, without a button: the widget
        # shows them, with the time it was updated in hours and minutes.
        today = wait_for(lambda: 'tasks due' in widget(0) and widget(0), timeout=60, what='the figures of the open workspace')
        self.assertEqual(today[3:8], ['Today', '4', 'tasks due', '2', 'overdue'])
        self.assertRegex(today[8], r'^Updated \d{1,2}:\d{2}(\s?[AaPp]\.?[Mm]\.?)?$', 'no seconds')

    @unittest.skipUnless(APP or len(sys.argv) > 3, 'the app is not built')
    def test_a_click_opens_the_cards_page_in_the_app(self):
        # The desktop hands pelmir-widget links to the app; a wrapper notes the app's process for the clean-up.
        self.handle_links_with(f'echo $$ > "{self.app_pid_file}"\nexec "{APP}" "$@"\n')
        requests = os.path.join(SITE, 'requests.log')
        start = os.path.getsize(requests) if os.path.exists(requests) else 0

        self.write(snapshot(now_ms() + 3_600_000))
        wait_for(lambda: '4' in widget(0), what='the card')
        self.click(0, 40.0, 100.0)

        def opened():
            if not os.path.exists(requests):
                return False
            with open(requests) as f:
                f.seek(start)
                return any(json.loads(line).get('path') == '/MyTasks?tab=today-overdue'
                           and json.loads(line).get('host') == 'workspace.pelmir.test' for line in f if line.strip())
        wait_for(opened, timeout=60, what='the app loading /MyTasks?tab=today-overdue')


if __name__ == '__main__':
    HOST = os.path.abspath(sys.argv.pop(1))
    WRITER = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        APP = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
