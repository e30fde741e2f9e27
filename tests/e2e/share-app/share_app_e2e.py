#!/usr/bin/env python3
"""End to end: a file handed to the share sheet and posted lands in the shared container as one share, and the
running app brings its chat page forward (the page's focus handler sees it). Runs inside tests/e2e/session-run:
    share_app_e2e.py PELMIR PELMIR_SHARE"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import e2e_support  # noqa: E402

APP = SHARE = None
SITE = os.environ.get('PELMIR_TEST_SITE_DIR', '')
DATA = os.environ.get('XDG_DATA_HOME', '')
CONTAINER = os.path.join(DATA, 'test.pelmir.shared', 'IncomingShares')


def wait_for(condition, timeout=40.0, what='condition'):
    return e2e_support.wait_for(condition, timeout, what, interval=0.1)


def log(name):
    path = os.path.join(SITE, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def register_app():
    """The desktop hands pelmir:// links to the app under test, as the installed desktop entry would."""
    applications = os.path.join(DATA, 'applications')
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, 'pelmir-under-test.desktop'), 'w') as f:
        f.write('[Desktop Entry]\nType=Application\nName=Pelmir\n'
                f'Exec={APP} %U\nMimeType=x-scheme-handler/pelmir;x-scheme-handler/pelmir-widget;\n')
    config = os.environ['XDG_CONFIG_HOME']
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, 'mimeapps.list'), 'w') as f:
        f.write('[Default Applications]\nx-scheme-handler/pelmir=pelmir-under-test.desktop\n'
                'x-scheme-handler/pelmir-widget=pelmir-under-test.desktop\n')


class ShareSheetToApp(unittest.TestCase):
    def test_posted_file_becomes_a_share_and_the_chat_page_comes_forward(self):
        register_app()
        app = subprocess.Popen([APP, 'pelmir://app/Chat'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sheet = None
        try:
            wait_for(lambda: any(r.get('path') == '/Chat' for r in log('requests.log')), what='the chat page')
            wait_for(lambda: any(isinstance(r.get('body'), dict) and r['body'].get('event') == 'load'
                                 for r in log('reports.log')), what='the chat page script')
            focus_before = self.focus_events()
            folder = tempfile.mkdtemp(dir=os.environ.get('TMPDIR'))
            document = os.path.join(folder, 'minutes.txt')
            with open(document, 'wb') as f:
                f.write(b'meeting minutes\n' * 1000)
            sheet = subprocess.Popen([SHARE, document], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = wait_for(lambda: self.window_of(sheet.pid), what="the sheet's window")
            subprocess.run(['xdotool', 'windowfocus', '--sync', window], check=False, timeout=10)
            # Real key events (XTEST) to the focused sheet: GTK ignores events sent to a window directly.
            subprocess.run(['xdotool', 'key', '--clearmodifiers', 'ctrl+Return'], check=True, timeout=10)
            self.assertEqual(sheet.wait(40), 0)
            shares = wait_for(lambda: [n for n in os.listdir(CONTAINER) if not n.startswith('.')]
                              if os.path.isdir(CONTAINER) else None, what='the share')
            self.assertEqual(len(shares), 1)
            with open(os.path.join(CONTAINER, shares[0], 'share.json')) as f:
                manifest = json.load(f)
            self.assertEqual([(f['name'], f['size']) for f in manifest['files']], [('minutes.txt', 16000)])
            wait_for(lambda: len(self.focus_events()) > len(focus_before), what='the focus event in the chat page')
            self.assertEqual(self.focus_events()[-1]['page'], '/Chat')
            self.assertIsNone(app.poll(), 'the link went to the running app')
        finally:
            for process in (sheet, app):
                if process and process.poll() is None:
                    process.terminate()
                    try:
                        process.wait(10)
                    except subprocess.TimeoutExpired:
                        process.kill()

    @staticmethod
    def focus_events():
        return [r['body'] for r in log('reports.log') if isinstance(r.get('body'), dict)
                and r['body'].get('event') == 'focus' and r['body'].get('trusted') is False]

    @staticmethod
    def window_of(pid):
        def xdotool(*args):
            return subprocess.run(['xdotool', *args], capture_output=True, text=True, timeout=10).stdout.split()
        # --pid also lets through windows that carry no pid (the app's own), so each one is asked.
        windows = [w for w in xdotool('search', '--onlyvisible', '--name', '^Pelmir$')
                   if xdotool('getwindowpid', w) == [str(pid)]]
        return windows[0] if windows else None


if __name__ == '__main__':
    APP = os.path.abspath(sys.argv.pop(1))
    SHARE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
