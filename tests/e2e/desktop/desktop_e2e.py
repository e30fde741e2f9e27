#!/usr/bin/env python3
"""What a desktop shows of the three programs, read off their real X11 windows: every window carries Pelmir's
icon in _NET_WM_ICON (the task bar and the window switcher draw it from there) and every dialog has a title. Run
inside tests/e2e/session-run with the paths of pelmir, pelmir-widgets and pelmir-share."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from e2e_support import stop, wait_for  # noqa: E402
import window_faces  # noqa: E402

APP = HOST = SHEET = None


def xdotool(*arguments):
    return subprocess.run(['xdotool', *map(str, arguments)], capture_output=True, text=True, timeout=30).stdout.split()


def visible_windows(pid):
    # xdotool's --pid also lets through windows that carry no pid at all, so each one is asked.
    return [window for window in xdotool('search', '--onlyvisible', '--pid', pid)
            if xdotool('getwindowpid', window) == [str(pid)]]


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            stop(process)

    def start(self, *command, environment=None):
        process = subprocess.Popen(list(command), stdout=subprocess.DEVNULL, env=dict(os.environ, **(environment or {})))
        self.processes.append(process)
        return process

    def assertPelmirIcon(self, window, what):
        images = window_faces.icon_images(window)
        print('%s: _NET_WM_ICON sizes %s' % (what, sorted(size for size, _ in images)), flush=True)
        self.assertEqual(window_faces.icon_faults(images), [], what)
        self.assertIn((48, 48), images, what + ': the size window managers ask for most')

    def start_app(self, *arguments, **environment):
        app = self.start(APP, *arguments, environment=environment)
        window = wait_for(lambda: visible_windows(app.pid), timeout=60, what='the app window')[0]
        return app, window

    def dialog_of(self, app, window, what):
        return wait_for(lambda: [w for w in visible_windows(app.pid) if w != window], what=what)[0]

    def check_for_updates(self):
        subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.pelmir.Pelmir', '--object-path',
                        '/org/pelmir/Pelmir', '--method', 'org.gtk.Actions.Activate', 'checkForUpdates', '[]', '{}'],
                       check=True, capture_output=True, timeout=30)

    def test_the_app_window_and_its_updates_dialog(self):
        app, window = self.start_app()
        self.assertPelmirIcon(window, 'the app window')
        self.check_for_updates()
        dialog = self.dialog_of(app, window, 'the updates dialog')
        print('the updates dialog: %r' % window_faces.title(dialog), flush=True)
        self.assertEqual(window_faces.title(dialog), 'Check for Updates')
        self.assertPelmirIcon(dialog, 'the updates dialog')

    def test_the_updates_dialog_in_persian(self):
        app, window = self.start_app(LANGUAGE='fa')
        self.check_for_updates()
        dialog = self.dialog_of(app, window, 'the updates dialog')
        self.assertEqual(window_faces.title(dialog), 'بررسی به\u200cروزرسانی\u200cها')

    def test_a_page_dialog_is_titled_with_the_app_name(self):
        app, window = self.start_app('pelmir://app/fixtures/dialogs.html?run=alert&message=Hello')
        dialog = self.dialog_of(app, window, "the page's alert")
        print("the page's alert: %r" % window_faces.title(dialog), flush=True)
        self.assertEqual(window_faces.title(dialog), 'Pelmir')
        self.assertPelmirIcon(dialog, "the page's alert")

    def test_the_widget_gallery(self):
        host = self.start(HOST)
        window = wait_for(lambda: visible_windows(host.pid), timeout=60, what='the widget gallery')[0]
        self.assertEqual(window_faces.title(window), 'Pelmir Widgets')
        self.assertPelmirIcon(window, 'the widget gallery')

    def test_the_share_sheet(self):
        sheet = self.start(SHEET)
        window = wait_for(lambda: visible_windows(sheet.pid), timeout=60, what='the share sheet')[0]
        self.assertEqual(window_faces.title(window), 'Pelmir')
        self.assertPelmirIcon(window, 'the share sheet')


if __name__ == '__main__':
    APP, HOST, SHEET = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
