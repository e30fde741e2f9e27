#!/usr/bin/env python3
"""The navigation policy in the shipped app: links the workspace page follows by itself reach the desktop's
default handler or stay in the window. Run inside tests/e2e/session-run with the app binary as the argument."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from e2e_support import stop, wait_for  # noqa: E402

APP = None
SITE = os.environ.get('PELMIR_TEST_SITE_DIR', '')


def requests_since(start):
    path = os.path.join(SITE, 'requests.log')
    with open(path, 'rb') as f:
        f.seek(start)
        lines = f.read().decode('utf-8', 'replace').splitlines()
    return [json.loads(line) for line in lines if line.strip()]


class AppNavigationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The recording handler: the desktop's default for https, http, mailto and tel in this session.
        cls.folder = tempfile.mkdtemp(prefix='app-navigation-', dir=os.environ.get('TMPDIR'))
        cls.recorded = os.path.join(cls.folder, 'opened.txt')
        cls.renderers = os.path.join(cls.folder, 'renderers.txt')
        script = os.path.join(cls.folder, 'record-address')
        with open(script, 'w') as f:
            # Each address, and the GTK renderer named in the environment it was started with.
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\nprintf '%%s\\n' \"${GSK_RENDERER:-}\" >> '%s'\n"
                    % (cls.recorded, cls.renderers))
        os.chmod(script, 0o700)
        applications = os.path.join(os.environ['XDG_DATA_HOME'], 'applications')
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, 'pelmir-app-test-handler.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Recording handler\nExec=%s %%u\nNoDisplay=true\n'
                    'MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;'
                    'x-scheme-handler/tel;\n' % script)
        with open(os.path.join(os.environ['XDG_CONFIG_HOME'], 'mimeapps.list'), 'w') as f:
            f.write('[Default Applications]\n' + ''.join(
                'x-scheme-handler/%s=pelmir-app-test-handler.desktop\n' % s for s in ('https', 'http', 'mailto', 'tel')))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(['rm', '-rf', cls.folder])

    def setUp(self):
        self.dialogs = tempfile.mkdtemp(prefix='dialogs-', dir=self.folder)
        self.env = dict(os.environ, PELMIR_TEST_DIALOGS=self.dialogs)
        log = os.path.join(SITE, 'requests.log')
        self.start = os.path.getsize(log) if os.path.exists(log) else 0
        self.app = None

    def tearDown(self):
        stop(self.app)
        for path in (self.recorded, self.renderers):
            if os.path.exists(path):
                os.remove(path)

    def launch(self, link):
        self.app = subprocess.Popen([APP, link], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def recorded_addresses(self):
        if not os.path.exists(self.recorded):
            return []
        with open(self.recorded) as f:
            return f.read().splitlines()

    def paths(self, host):
        return [r['path'] for r in requests_since(self.start) if r.get('host') == host]

    def test_a_link_to_an_outside_page_opens_the_default_browser_and_not_the_window(self):
        self.launch('pelmir://app/fixtures/nav-policy.html?auto=outside')
        wait_for(lambda: 'https://other.pelmir.test/from-link' in self.recorded_addresses(),
                 what='the default handler to get the outside address')
        self.assertNotIn('/from-link', self.paths('other.pelmir.test'))
        self.assertIsNone(self.app.poll())

    def test_the_programs_the_app_starts_keep_their_own_renderer(self):
        # Without a GPU the app picks GTK's software renderer for itself; the browser it starts must not get it.
        self.env.pop('GSK_RENDERER', None)
        self.launch('pelmir://app/fixtures/nav-policy.html?auto=outside')
        def renderers():
            if not os.path.exists(self.renderers):
                return []
            with open(self.renderers) as f:
                return f.read().splitlines()
        wait_for(renderers, what='the default handler to start')
        self.assertEqual(renderers(), [''])

    def test_an_app_link_in_the_page_loads_its_page_in_the_window(self):
        self.launch('pelmir://app/fixtures/nav-policy.html?auto=app-link')
        wait_for(lambda: '/Calendar' in self.paths('workspace.pelmir.test'), what='the Calendar page')
        self.assertEqual(self.recorded_addresses(), [])

    def test_mail_links_reach_the_mail_handler(self):
        self.launch('pelmir://app/fixtures/nav-policy.html?auto=mailto')
        wait_for(lambda: 'mailto:someone@pelmir.test?subject=Hello' in self.recorded_addresses(),
                 what='the mail handler')


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit('usage: app_navigation.py PELMIR_BINARY')
    APP = sys.argv.pop(1)
    unittest.main(verbosity=1)
