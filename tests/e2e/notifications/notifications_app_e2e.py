#!/usr/bin/env python3
"""The app's own notifications as the desktop's notification service receives them, from the installed-style
program itself (not a test harness): a workspace page that asks for permission once loaded and then notifies,
with and without an icon of its own. Run inside tests/e2e/session-run with the app binary and
fake-desktop-services as arguments; the stand-in service on the session's private bus records every call."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from e2e_support import json_lines, stop, wait_for  # noqa: E402

APP = None
SERVICES = None
LOG = os.path.join(os.environ.get('TMPDIR', '/tmp'), 'app-notifications.jsonl')


class AppNotificationsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = subprocess.Popen([SERVICES, LOG, '--notifications'], stdout=subprocess.DEVNULL)
        wait_for(lambda: any(r.get('event') == 'ready' for r in json_lines(LOG)), what='the notification service')

    @classmethod
    def tearDownClass(cls):
        stop(cls.service)

    def setUp(self):
        self.start = os.path.getsize(LOG)
        env = dict(os.environ)
        env.pop('GTK_USE_PORTAL', None)
        self.env = env
        self.app = None

    def tearDown(self):
        stop(self.app)

    def notified(self, summary):
        def found():
            calls = [r for r in json_lines(LOG, self.start) if r.get('call') == 'Notify' and r.get('summary') == summary]
            return calls or None
        return wait_for(found, what=f'the notification {summary}')

    def test_the_sender_is_pelmir_with_its_icon_and_then_the_pages(self):
        self.app = subprocess.Popen(
            [APP, 'pelmir://app/fixtures/notify-ask.html?ask=load&icon=/fixtures/notify-icon.png'],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = self.notified('load notification')[0]
        print('the service received:', first, file=sys.stderr)
        self.assertEqual(first['appName'], 'Pelmir')
        self.assertEqual(first['body'], 'after asking')
        self.assertEqual(first['hints'].get('desktop-entry'), 'org.pelmir.Pelmir')
        self.assertEqual(first['hints'].get('image-path'), 'org.pelmir.Pelmir', "the app's icon first")
        again = wait_for(lambda: [c for c in self.notified('load notification') if c['replacesId'] == first['id']],
                         what="the notification again, with the page's icon")[0]
        print('then:', again, file=sys.stderr)
        self.assertEqual(again['appName'], 'Pelmir')
        icon = again['hints'].get('image-path', '')
        self.assertTrue(os.path.isabs(icon) and icon.endswith('.png'), icon)
        with open(icon, 'rb') as f:
            self.assertEqual(f.read(8), b'\x89PNG\r\n\x1a\n')


if __name__ == '__main__':
    APP, SERVICES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
