#!/usr/bin/env python3
"""Back and forward by the desktop's keys and mouse buttons in the app's own window, in the real engine: Alt+Left
and Alt+Right reach the page first and move the tab's history only when the page left them alone; the mouse's
back and forward buttons (X11's buttons 8 and 9) move it whatever the page does, since the engine gives the page no
way to tell them from the main button. Run inside tests/e2e/session-run with the app binary as the first argument;
keys and clicks are real X events (xdotool under Xvfb), the page's reports reach the test site's log."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from e2e_support import json_lines, stop, wait_for  # noqa: E402

APP = None
SITE = os.environ.get('PELMIR_TEST_SITE_DIR', '')
PAGE = 'pelmir://app/fixtures/history.html'


def xdotool(*arguments):
    """xdotool's words on standard output; a search that finds nothing gives none."""
    return subprocess.run(['xdotool', *map(str, arguments)], capture_output=True, text=True, timeout=30).stdout.split()


class HistoryKeysTest(unittest.TestCase):
    def setUp(self):
        path = os.path.join(SITE, 'reports.log')
        self.start_of_log = os.path.getsize(path) if os.path.exists(path) else 0
        self.app = None

    def tearDown(self):
        stop(self.app)

    def reports(self, event):
        return [r['body'] for r in json_lines(os.path.join(SITE, 'reports.log'), self.start_of_log)
                if isinstance(r.get('body'), dict) and r['body'].get('fixture') == 'history'
                and r['body'].get('event') == event]

    def loads(self):
        """The steps the tab loaded, in order (every history entry is loaded again: the site forbids caching)."""
        return [r['step'] for r in self.reports('loaded')]

    def open(self, query):
        """The app on the page's step 1, gone on to step 2 by itself: a history of two entries, showing the second."""
        self.app = subprocess.Popen([APP, f'{PAGE}?upto=2&{query}'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.loads() == [1, 2], what='the second step')

        def visible():
            return [window for window in xdotool('search', '--onlyvisible', '--pid', self.app.pid)
                    if xdotool('getwindowpid', window) == [str(self.app.pid)]]
        self.window = wait_for(visible, what='the app window on the display')[0]
        xdotool('windowfocus', '--sync', self.window)

    def press(self, combination, key):
        """A real key press; gives the page's report of it. On a busy display the first keys after a page loads
        can be lost: pressed again while the page has not reported it."""
        before = len(self.reports('key'))
        for _ in range(5):
            xdotool('key', '--clearmodifiers', combination)
            try:
                return wait_for(lambda: [r for r in self.reports('key')[before:] if r['key'] == key], timeout=4,
                                what=f'{combination} in the page')[0]
            except AssertionError:
                pass
        self.fail(f'the page never got {combination}')

    def click(self, button):
        xdotool('mousemove', '--sync', '--window', self.window, 300, 200)
        xdotool('click', button)

    def test_alt_left_and_alt_right_go_back_and_forward_once_the_page_had_them(self):
        self.open('')
        report = self.press('alt+Left', 'ArrowLeft')
        self.assertEqual((report['step'], report['alt'], report['prevented']), (2, True, False), report)
        wait_for(lambda: self.loads() == [1, 2, 1], what='back to the first step')
        report = self.press('alt+Right', 'ArrowRight')
        self.assertEqual((report['step'], report['prevented']), (1, False), report)
        wait_for(lambda: self.loads() == [1, 2, 1, 2], what='forward to the second step')

    def test_a_page_that_handles_alt_left_keeps_its_page(self):
        self.open('prevent=alt-left')
        for attempt in range(2):
            with self.subTest(press=attempt + 1):
                report = self.press('alt+Left', 'ArrowLeft')
                self.assertTrue(report['prevented'], report)
        # A key after them, reported by the same page once the app had its turn with the two above.
        self.assertEqual(self.press('k', 'k')['step'], 2)
        self.assertEqual(self.loads(), [1, 2], 'the page stays')
        # The history was there to go back to: the window's own Back still takes it.
        self.press('ctrl+bracketleft', '[')
        wait_for(lambda: self.loads() == [1, 2, 1], what='Back from the menu')

    def test_alt_left_in_a_text_field_the_engine_does_not_edit_with_it_goes_back(self):
        # WebKitGTK neither moves the caret nor changes the text with Alt+Left, as desktop browsers do not: there,
        # too, it is Back. The key's report shows the field as it was before the key.
        self.open('text=hello')
        report = self.press('alt+Left', 'ArrowLeft')
        self.assertEqual((report['value'], report['caret']), ('hello', 5), report)
        wait_for(lambda: self.loads() == [1, 2, 1], what='back to the first step')

    def test_alt_left_that_edits_the_text_field_stays_with_the_field(self):
        # The page's own editing moves the caret with Alt+Left and does not call preventDefault: the key was used.
        self.open('text=hello&edit=1')
        report = self.press('alt+Left', 'ArrowLeft')
        self.assertFalse(report['prevented'], report)
        self.assertEqual(self.press('End', 'End')['caret'], 0, 'the caret the page moved')
        self.assertEqual(self.loads(), [1, 2], 'the page stays')

    def test_the_mouse_back_and_forward_buttons_go_back_and_forward(self):
        self.open('')
        # The page's marker: a key it reports, so that whatever it got of the pointer came before.
        self.press('k', 'k')
        self.click(8)
        wait_for(lambda: self.loads() == [1, 2, 1], what='back to the first step')
        self.click(9)
        wait_for(lambda: self.loads() == [1, 2, 1, 2], what='forward to the second step')
        # The engine would have given the page the buttons' presses as presses of the main button.
        self.assertEqual(self.reports('mouse'), [], 'the page got no press of these buttons')


if __name__ == '__main__':
    APP = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
