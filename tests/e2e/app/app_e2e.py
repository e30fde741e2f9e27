#!/usr/bin/env python3
"""End-to-end tests of the app shell in the real engine: links and files from the desktop, single instance,
the focus event, the alert for refused files, and the remembered size of the first window. Run inside
tests/e2e/session-run with the app binary as the first argument; the test site's logs show what the engine really
requested. Keys and window sizes are real X requests (xdotool under Xvfb, which has no window manager)."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from e2e_support import json_lines, stop, wait_for  # noqa: E402

APP = None
SITE = os.environ.get('PELMIR_TEST_SITE_DIR', '')
CONTAINER = os.path.join(os.environ.get('XDG_DATA_HOME', ''), 'test.pelmir.shared', 'IncomingShares')
DEFAULTS = os.path.join(os.environ.get('XDG_CONFIG_HOME', ''), 'pelmir', 'defaults.ini')
WINDOW_PAGE = 'pelmir://app/fixtures/window.html'


class Log:
    """Lines a JSON-lines log gained since it was opened."""

    def __init__(self, name):
        self.path = os.path.join(SITE, name)
        self.start = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def entries(self):
        return json_lines(self.path, self.start)


def documents(requests):
    """Top-level page loads the engine asked the workspace host for."""
    return [r['path'] for r in requests.entries()
            if r.get('host') == 'workspace.pelmir.test' and r.get('method') == 'GET'
            and not r['path'].startswith('/__') and '.' not in r['path'].split('?')[0].rsplit('/', 1)[-1]]


def xdotool(*arguments):
    """xdotool's words on standard output; a search that finds nothing gives none."""
    return subprocess.run(['xdotool', *map(str, arguments)], capture_output=True, text=True, timeout=30).stdout.split()


def remembered_frame():
    """The first window's remembered size as the defaults file holds it, or None."""
    if os.path.exists(DEFAULTS):
        with open(DEFAULTS) as f:
            for line in f:
                key, _, value = line.partition('=')
                if key.strip() == 'window-frame.PelmirWorkspace':
                    return value.strip()
    return None


def shares():
    if not os.path.isdir(CONTAINER):
        return []
    return sorted(n for n in os.listdir(CONTAINER) if not n.startswith('.'))


class AppTest(unittest.TestCase):
    def setUp(self):
        self.dialogs = tempfile.mkdtemp(prefix='dialogs-', dir=os.environ.get('TMPDIR'))
        self.env = dict(os.environ, PELMIR_TEST_DIALOGS=self.dialogs)
        self.requests = Log('requests.log')
        self.reports = Log('reports.log')
        self.app = None
        for name in shares():
            subprocess.run(['rm', '-rf', os.path.join(CONTAINER, name)], check=True)

    def tearDown(self):
        stop(self.app)
        subprocess.run(['rm', '-rf', self.dialogs])

    def start(self, *arguments):
        self.app = subprocess.Popen([APP, *arguments], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

    def second_launch(self, *arguments):
        """A second `pelmir …` hands its arguments to the running app and exits."""
        started = subprocess.run([APP, *arguments], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, timeout=30)
        self.assertEqual(started.returncode, 0)
        self.assertIsNone(self.app.poll(), 'the first instance is still the one running')

    def focus_events(self, trusted=False):
        return [r['body'] for r in self.reports.entries()
                if isinstance(r.get('body'), dict) and r['body'].get('event') == 'focus'
                and r['body'].get('trusted') == trusted]

    def shown_dialogs(self):
        path = os.path.join(self.dialogs, 'shown.jsonl')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_loaded(self, path):
        wait_for(lambda: path in documents(self.requests), what=f'the page {path}')
        # The page script reports its focus panel once it runs; the app.js request shows it was fetched.
        wait_for(lambda: any(r['path'] == '/app.js' for r in self.requests.entries()), what='the page script')

    def test_link_at_launch_opens_its_page_and_later_links_reach_the_running_app(self):
        self.start('pelmir://app/Calendar')
        self.wait_loaded('/Calendar')
        self.assertEqual(documents(self.requests)[0], '/Calendar', 'the home page is not opened first')
        self.second_launch('pelmir://app/MyTasks')
        wait_for(lambda: '/MyTasks' in documents(self.requests), what='the second link')
        # Links that map to nothing are dropped; deliveries arrive in order, so once the next one has loaded,
        # the dropped ones would have shown up already.
        self.second_launch('https://evil.example/x', 'pelmir://app/api/keys')
        self.second_launch('pelmir://app/Inbox')
        wait_for(lambda: '/Inbox' in documents(self.requests), what='the link after the dropped ones')
        self.assertNotIn('/api/keys', documents(self.requests))
        self.assertFalse([r for r in self.requests.entries() if r.get('host') == 'evil.example'])

    def test_links_during_launch_the_last_one_wins(self):
        self.start('pelmir://app/Inbox', 'pelmir-widget://app/Meet')
        self.wait_loaded('/Meet')
        self.assertNotIn('/Inbox', documents(self.requests))

    def test_incoming_share_link_focuses_the_workspace_window(self):
        self.start('pelmir://app/Chat')
        self.wait_loaded('/Chat')
        before = len(self.focus_events())
        self.second_launch('pelmir://app/Chat?incomingShare=1')
        wait_for(lambda: len(self.focus_events()) > before, what='the focus event in the page')
        self.assertEqual(self.focus_events()[-1]['page'], '/Chat')
        self.assertNotIn('/Chat?incomingShare=1', documents(self.requests), 'no new window')

    def test_files_from_a_second_launch_become_one_share(self):
        self.start('pelmir://app/Calendar')
        self.wait_loaded('/Calendar')
        folder = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
        files = []
        for index, content in enumerate([b'first file', b'x' * 100000]):
            path = os.path.join(folder, f'file{index}.txt')
            with open(path, 'wb') as f:
                f.write(content)
            files.append(path)
        before = len(self.focus_events())
        self.second_launch(*files)
        wait_for(lambda: len(shares()) == 1, what='the share')
        with open(os.path.join(CONTAINER, shares()[0], 'share.json')) as f:
            manifest = json.load(f)
        self.assertEqual([f['name'] for f in manifest['files']], ['file0.txt', 'file1.txt'])
        self.assertEqual([f['size'] for f in manifest['files']], [10, 100000])
        wait_for(lambda: len(self.focus_events()) > before, what='the workspace page brought forward')
        self.assertEqual(self.shown_dialogs(), [])

    def test_eleven_files_give_the_alert_and_store_nothing(self):
        self.start()
        self.wait_loaded('/')
        folder = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
        files = []
        for index in range(11):
            path = os.path.join(folder, f'f{index}')
            with open(path, 'w') as f:
                f.write('x')
            files.append(path)
        self.second_launch(*files)
        wait_for(self.shown_dialogs, what='the alert')
        self.assertEqual([d['message'] for d in self.shown_dialogs()], ['Share up to 10 files at a time.'])
        self.assertEqual(shares(), [])
        self.assertEqual(os.listdir(CONTAINER) if os.path.isdir(CONTAINER) else [], [], 'no staging folder left')

    def test_channel_messages_carry_the_sending_frame(self):
        # The incoming-shares channel trusts only the main frame of a link host: its answers tell which frame
        # and origin the app saw for each message.
        self.start('pelmir://app/fixtures/channels.html?channel=pelmirIncomingShares&body=%7B%22method%22%3A%22list%22%7D&auto=1')

        def probes():
            return {r['body']['frame']: r['body'] for r in self.reports.entries()
                    if isinstance(r.get('body'), dict) and r['body'].get('fixture') == 'channels'
                    and 'frame' in r['body'] and ('result' in r['body'] or 'error' in r['body'])}
        results = wait_for(lambda: len(probes()) >= 5 and probes(), what='every frame to report')
        self.assertEqual(results['main'].get('result'), {'shares': []})
        for frame in ('cross-origin', 'same-origin', 'srcdoc', 'sandboxed-srcdoc'):
            with self.subTest(frame=frame):
                self.assertTrue(results[frame]['available'])
                self.assertEqual(results[frame].get('error'), 'Untrusted share request.')

    # The first window's size: what the page sees of it, and what is remembered for the next first window.

    def window_reports(self, event):
        return [r['body'] for r in self.reports.entries()
                if isinstance(r.get('body'), dict) and r['body'].get('fixture') == 'window'
                and r['body'].get('event') == event]

    def content_size(self, after=0):
        """The page's viewport once it has reported more than `after` sizes: the window's content, in pixels."""
        sizes = wait_for(lambda: len(self.window_reports('size')) > after and self.window_reports('size'),
                         what='the page to report its size')
        return sizes[-1]['width'], sizes[-1]['height']

    def app_window(self):
        # xdotool's --pid also lets through windows that carry no pid at all, so each one is asked.
        def visible():
            return [window for window in xdotool('search', '--onlyvisible', '--pid', self.app.pid)
                    if xdotool('getwindowpid', window) == [str(self.app.pid)]]
        windows = wait_for(visible, what='the app window on the display')
        self.assertEqual(len(windows), 1, 'one window')
        return windows[0]

    def quit(self):
        """Quit from the application's menu action, the way the Quit item and its shortcut do."""
        subprocess.run(['gdbus', 'call', '--session', '--dest', 'org.pelmir.Pelmir', '--object-path',
                        '/org/pelmir/Pelmir', '--method', 'org.gtk.Actions.Activate', 'terminate', '[]', '{}'],
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
        self.assertEqual(self.app.wait(30), 0)

    def forget_frame(self):
        if os.path.exists(DEFAULTS):
            os.remove(DEFAULTS)

    def test_the_first_window_gets_its_content_size_and_the_keyboard_and_keeps_the_size_when_reopened(self):
        self.forget_frame()
        self.addCleanup(self.forget_frame)
        self.start(WINDOW_PAGE)
        self.assertEqual(self.content_size(), (1160, 760), 'the page gets the whole content size, menu bar apart')
        window = self.app_window()
        # The X focus goes to the window; which widget in it gets the keys is the app's choice.
        xdotool('windowfocus', '--sync', window)
        xdotool('key', 'k')
        wait_for(lambda: [r['key'] for r in self.window_reports('key')] == ['k'], what='the key in the page')
        # Close Window through its shortcut, then a link opens the next first window.
        xdotool('key', '--clearmodifiers', 'ctrl+w')
        wait_for(lambda: not xdotool('search', '--onlyvisible', '--pid', self.app.pid), what='the window to close')
        self.assertEqual(remembered_frame(), '1160 760')
        sizes = len(self.window_reports('size'))
        self.second_launch(WINDOW_PAGE)
        self.assertEqual(self.content_size(after=sizes), (1160, 760), 'the reopened window is as large as the first')

    def test_a_resized_first_window_is_remembered_when_the_app_quits(self):
        self.forget_frame()
        self.addCleanup(self.forget_frame)
        self.start(WINDOW_PAGE)
        self.assertEqual(self.content_size(), (1160, 760))
        sizes = len(self.window_reports('size'))
        xdotool('windowsize', self.app_window(), 900, 600)
        width, height = self.content_size(after=sizes)
        self.assertEqual(width, 900)
        self.assertTrue(300 <= height < 600, f'the menu bar takes its share of the window: {height}')
        self.quit()
        self.assertEqual(remembered_frame(), f'{width} {height}')
        sizes = len(self.window_reports('size'))
        self.start(WINDOW_PAGE)
        self.assertEqual(self.content_size(after=sizes), (width, height))


    # The page's own keys come before the menu's: a key the page handles reaches only the page, one it leaves
    # alone still runs its menu item. Each step waits for the page's report of the key, so the checks of what did
    # not happen come after the app had its turn with that key.

    def key_reports(self, event='key'):
        return [r['body'] for r in self.reports.entries()
                if isinstance(r.get('body'), dict) and r['body'].get('fixture') == 'keys' and r['body'].get('event') == event]

    def press(self, combination, letter):
        """A real key press; gives the page's report of it."""
        before = len(self.key_reports())
        xdotool('key', '--clearmodifiers', combination)
        reports = wait_for(lambda: [r for r in self.key_reports()[before:] if r['key'].lower() == letter],
                           what=f'{combination} in the page')
        return reports[0]

    def loads(self):
        return [r['loads'] for r in self.key_reports('loaded')]

    def test_keys_the_page_handles_never_reach_the_menu_and_the_others_still_run_it(self):
        self.start('pelmir://app/fixtures/keys.html?prevent=r,n,z')
        wait_for(lambda: self.loads() == [1], what='the keys page')
        window = self.app_window()
        xdotool('windowfocus', '--sync', window)
        # On a busy display the first keys after a page loads can be lost: typed again until the page has some.
        for _ in range(5):
            xdotool('type', 'ab')
            try:
                wait_for(lambda: self.key_reports('text'), timeout=4, what='typing in the textarea')
                break
            except AssertionError:
                pass

        # Each key report carries the text as it was before that key, so what a key did shows in the next one's.
        before = None
        for combination in ('ctrl+r', 'ctrl+n', 'ctrl+z'):
            with self.subTest(handled_by_the_page=combination):
                report = self.press(combination, combination[-1])
                self.assertTrue(report['ctrl'] and report['prevented'], report)
                before = before if before is not None else report['value']
        self.assertTrue(before, 'the text typed first')
        # A key after them, reported once the app had its turn with the three above.
        self.assertEqual(self.press('k', 'k')['value'], before, 'no undo')
        self.assertEqual(self.loads(), [1], 'no reload')
        self.assertEqual(len(xdotool('search', '--onlyvisible', '--pid', self.app.pid)), 1, 'no new window')

        # Left alone: undo in the plain textarea, then Reload and New Window from the menu.
        report = self.press('ctrl+z', 'z')
        self.assertFalse(report['prevented'])
        self.assertEqual(report['value'], before + 'k')
        self.assertNotEqual(self.press('End', 'end')['value'], before + 'k', 'the undo')
        report = self.press('ctrl+r', 'r')
        self.assertFalse(report['prevented'])
        wait_for(lambda: self.loads() == [1, 2], what='the reload')
        xdotool('windowfocus', '--sync', window)
        report = self.press('ctrl+n', 'n')
        self.assertFalse(report['prevented'])
        wait_for(lambda: len(xdotool('search', '--onlyvisible', '--pid', self.app.pid)) == 2, what='the new window')


if __name__ == '__main__':
    APP = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
