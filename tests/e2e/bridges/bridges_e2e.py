#!/usr/bin/env python3
"""End-to-end tests of the page's bridges in the real app and engine: incoming shares, widgets, transfer activity
and media access. Run inside tests/e2e/session-run with the app binary and the fake desktop services binary as
arguments. Pages of the local test workspace drive the channels and report to the test site; the desktop services
the app talks to over the session bus (the session manager's inhibitors, the camera portal) are stand-ins that
record each call."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from e2e_support import json_lines, stop, wait_for  # noqa: E402

APP = None
SERVICES = None
SITE = os.environ.get('PELMIR_TEST_SITE_DIR', '')
DATA = os.environ.get('XDG_DATA_HOME', '')
CONTAINER = os.path.join(DATA, 'test.pelmir.shared')
SHARES = os.path.join(CONTAINER, 'IncomingShares')
WORKSPACE = 'https://workspace.pelmir.test'
TRANSFER_A = '6F9619FF-8B86-D011-B42D-00C04FC964FF'
TRANSFER_B = '0A1B2C3D-0000-4000-8000-00000000ABCD'
TRANSFER_C = 'a1b2c3d4-e5f6-4711-8899-aabbccddeeff'


def probe_link(steps, path='/fixtures/bridge-probe'):
    return 'pelmir://app' + path + '?steps=' + urllib.parse.quote(json.dumps(steps))


def channels_link(channel, body):
    query = urllib.parse.urlencode({'channel': channel, 'body': json.dumps(body), 'auto': '1'})
    return 'pelmir://app/fixtures/channels?' + query


class BridgesTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix='bridges-', dir=os.environ.get('TMPDIR'))
        self.dialogs = os.path.join(self.scratch, 'dialogs')
        os.makedirs(self.dialogs)
        self.env = dict(os.environ, PELMIR_TEST_DIALOGS=self.dialogs)
        self.reports_start = self.size_of(os.path.join(SITE, 'reports.log'))
        self.requests_start = self.size_of(os.path.join(SITE, 'requests.log'))
        self.app = None
        self.services = None
        self.services_log = os.path.join(self.scratch, 'services.jsonl')
        shutil.rmtree(CONTAINER, ignore_errors=True)

    def tearDown(self):
        for process in (self.app, self.services):
            stop(process)
        shutil.rmtree(self.scratch, ignore_errors=True)
        shutil.rmtree(CONTAINER, ignore_errors=True)
        shutil.rmtree(os.path.join(DATA, 'applications'), ignore_errors=True)

    @staticmethod
    def size_of(path):
        return os.path.getsize(path) if os.path.exists(path) else 0

    # The desktop and the app

    def start_services(self, *options):
        self.services = subprocess.Popen([SERVICES, self.services_log, *options], stdout=subprocess.DEVNULL)
        wait_for(lambda: any(r.get('event') == 'ready' for r in self.service_calls(events=True)),
                 what='the desktop services on the bus')

    def service_calls(self, call=None, events=False):
        records = json_lines(self.services_log)
        if not events:
            records = [r for r in records if 'call' in r]
        return [r for r in records if call is None or r.get('call') == call]

    def start(self, *arguments):
        self.app = subprocess.Popen([APP, *arguments], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

    def hand_over(self, *arguments):
        """A second `pelmir …` hands its arguments to the running app and exits."""
        done = subprocess.run([APP, *arguments], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30)
        self.assertEqual(done.returncode, 0)
        self.assertIsNone(self.app.poll(), 'the app is still running')

    def focus(self):
        """The app dispatches the focus event in the newest workspace window."""
        self.hand_over('pelmir://app/Chat?incomingShare=1')

    # What the pages reported

    def reports(self, fixture='bridge'):
        return [r['body'] for r in json_lines(os.path.join(SITE, 'reports.log'), self.reports_start)
                if isinstance(r.get('body'), dict) and r['body'].get('fixture') == fixture]

    def report(self, label, timeout=30.0):
        return wait_for(lambda: next((r for r in self.reports() if r.get('label') == label), None), timeout,
                        what=f'the report {label!r}')

    def frame_reports(self, channel, count=5):
        def found():
            entries = [r for r in self.reports('channels') if r.get('channel') == channel and 'frame' in r]
            return entries if len(entries) >= count else None
        return {r['frame']: r for r in wait_for(found, what=f'every frame to post on {channel}')}

    def shown_dialogs(self):
        return json_lines(os.path.join(self.dialogs, 'shown.jsonl'))

    def answer_dialogs(self, *buttons):
        with open(os.path.join(self.dialogs, 'answers.jsonl'), 'w') as f:
            for button in buttons:
                f.write(json.dumps({'button': button}) + '\n')

    # Incoming shares

    def test_a_stored_share_is_listed_read_in_chunks_and_acknowledged(self):
        files = os.path.join(self.scratch, 'files')
        os.makedirs(files)
        big = os.urandom(1048577)
        with open(os.path.join(files, 'big.bin'), 'wb') as f:
            f.write(big)
        with open(os.path.join(files, 'note.txt'), 'wb') as f:
            f.write('Hello, سلام\n'.encode())
        # The page collects shares when the app signals one, as the workspace's chat page does.
        self.start(probe_link([{'waitFor': 'focus'}, {'readShares': True, 'acknowledge': True, 'label': 'shares'}]))
        # Once the page has loaded, the app is the running instance that a second launch hands its files to.
        wait_for(lambda: any(r.get('path', '').startswith('/fixtures/fixture.js')
                             for r in json_lines(os.path.join(SITE, 'requests.log'), self.requests_start)),
                 what='the page')
        # Files handed to the app become one share in the store, and the app signals the workspace page.
        self.hand_over(os.path.join(files, 'big.bin'), os.path.join(files, 'note.txt'))
        stored = wait_for(lambda: [n for n in os.listdir(SHARES) if not n.startswith('.')]
                          if os.path.isdir(SHARES) else None, what='the share in the container')
        self.assertEqual(len(stored), 1)
        result = self.report('shares', timeout=60)
        self.assertNotIn('error', result)
        self.assertEqual(len(result['shares']), 1)
        share = result['shares'][0]
        self.assertEqual(share['id'], stored[0])
        self.assertEqual(share['text'], '')
        self.assertEqual(share['acknowledged'], {'result': {}})
        big_file, note = share['files']
        self.assertEqual((big_file['name'], big_file['size'], big_file['bytes']), ('big.bin', 1048577, 1048577))
        self.assertEqual((big_file['readsWithData'], big_file['emptyReads']), (3, 1))
        self.assertEqual(big_file['largestChunk'], 524288)
        self.assertEqual(big_file['sha256'], hashlib.sha256(big).hexdigest())
        self.assertEqual((note['name'], note['type']), ('note.txt', 'text/plain'))
        self.assertEqual(note['sha256'], hashlib.sha256('Hello, سلام\n'.encode()).hexdigest())
        self.assertIsNone(note['error'])
        self.assertEqual(os.listdir(SHARES), [], 'the share is gone from disk')

    def test_frames_other_than_the_main_frame_are_refused_on_every_bridge(self):
        expected = {
            'pelmirIncomingShares': ({'method': 'list'}, {'shares': []}, 'Untrusted share request.'),
            'pelmirWidgets': ({'method': 'write', 'json': ''}, {}, 'Untrusted widget request'),
            'pelmirTransferActivity': ({'action': 'begin', 'id': TRANSFER_A}, True, 'Untrusted transfer'),
            'pelmirMediaAccess': ({'action': 'retry', 'kind': 'microphone'}, {'granted': True},
                                  'Invalid media permission request'),
            'pelmirSavedFiles': ({'method': 'exists', 'id': 'ab' * 32}, False, 'Untrusted file request'),
        }
        self.start(channels_link('pelmirIncomingShares', expected['pelmirIncomingShares'][0]))
        for channel, (body, value, error) in expected.items():
            with self.subTest(channel=channel):
                if channel != 'pelmirIncomingShares':
                    self.hand_over(channels_link(channel, body))
                frames = self.frame_reports(channel)
                self.assertEqual(frames['main'].get('result'), value, frames['main'])
                self.assertEqual(frames['main']['origin'], WORKSPACE)
                for name in ('cross-origin', 'same-origin', 'srcdoc', 'sandboxed-srcdoc'):
                    self.assertEqual(frames[name].get('error'), error, frames[name])
                    self.assertNotIn('result', frames[name])
                self.assertEqual(frames['cross-origin']['origin'], 'https://other.pelmir.test')

    # Widgets

    def test_widgets_write_stores_the_snapshot_and_available_names_the_placed_kinds(self):
        os.makedirs(CONTAINER)
        with open(os.path.join(CONTAINER, 'WidgetPlacements.json'), 'w') as f:
            json.dump({'widgets': [{'kind': 'quick', 'family': 'small'}, {'kind': 'today', 'family': 'medium'},
                                   {'kind': 'today', 'family': 'small'}, {'kind': 'other', 'family': 'small'}]}, f)
        card = {'title': 'Today', 'value': '3', 'label': 'tasks', 'detail': '', 'updated': 'now',
                'validUntil': 1.7e12, 'path': '/MyTasks', 'actions': []}
        snapshot = json.dumps({'version': 1, 'language': 'fa', 'appearance': {'accent': '#12ABef'},
                               'validUntil': 1.7e12, 'refresh': 'تازه کنید', 'open': 'Open',
                               'cards': {'today': card}}, ensure_ascii=False, indent=1)
        self.start(probe_link([
            {'post': 'pelmirWidgets', 'body': {'method': 'available'}, 'label': 'available'},
            {'post': 'pelmirWidgets', 'body': {'method': 'write', 'json': snapshot}, 'label': 'write'},
            {'waitFor': 'focus'},
            {'post': 'pelmirWidgets', 'body': {'method': 'write', 'json': '{"version": 2}'}, 'label': 'invalid'},
            {'post': 'pelmirWidgets', 'body': {'method': 'Write', 'json': ''}, 'label': 'unknown'},
            {'waitFor': 'focus'},
            {'post': 'pelmirWidgets', 'body': {'method': 'write', 'json': ''}, 'label': 'remove'},
        ]))
        self.assertEqual(self.report('available').get('result'), {'kinds': ['today', 'quick']})
        self.assertEqual(self.report('write').get('result'), {})
        stored = os.path.join(CONTAINER, 'WidgetSnapshot.json')
        with open(stored, 'rb') as f:
            self.assertEqual(f.read(), snapshot.encode(), 'stored byte for byte')
        # The reload request the widget host watches for.
        self.assertTrue(os.path.exists(os.path.join(CONTAINER, 'WidgetReload')))
        self.focus()
        self.assertEqual(self.report('invalid').get('error'), 'Could not update the widgets')
        self.assertEqual(self.report('unknown').get('error'), 'Unknown widget request')
        with open(stored, 'rb') as f:
            self.assertEqual(f.read(), snapshot.encode(), 'the old snapshot stays')
        self.focus()
        self.assertEqual(self.report('remove').get('result'), {})
        self.assertFalse(os.path.exists(stored))

    # Transfer activity

    def test_transfers_hold_a_session_inhibitor_until_they_end_or_the_page_goes(self):
        self.start_services('--session-manager')
        self.start(probe_link([
            {'post': 'pelmirTransferActivity', 'body': {'action': 'begin', 'id': TRANSFER_A}, 'label': 'begin-a'},
            {'post': 'pelmirTransferActivity', 'body': {'action': 'begin', 'id': TRANSFER_B}, 'label': 'begin-b'},
            {'post': 'pelmirTransferActivity', 'body': {'action': 'begin', 'id': TRANSFER_A}, 'label': 'again-a'},
            {'waitFor': 'focus'},
            {'post': 'pelmirTransferActivity', 'body': {'action': 'end', 'id': TRANSFER_A}, 'label': 'end-a'},
            {'waitFor': 'focus'},
            {'post': 'pelmirTransferActivity', 'body': {'action': 'end', 'id': TRANSFER_B}, 'label': 'end-b'},
            {'post': 'pelmirTransferActivity', 'body': {'action': 'begin', 'id': 'transfer-1'}, 'label': 'bad-id'},
            {'post': 'pelmirTransferActivity', 'body': {'action': 'begin', 'id': TRANSFER_C}, 'label': 'begin-c'},
            {'waitFor': 'focus'},
            {'go': '/fixtures/bridge-probe?steps=[]', 'label': 'leave'},
        ]))
        for label in ('begin-a', 'begin-b', 'again-a'):
            self.assertEqual(self.report(label).get('result'), True)
        inhibits = self.service_calls('Inhibit')
        self.assertEqual(len(inhibits), 1, 'one inhibitor for every transfer under way')
        self.assertEqual(inhibits[0]['reason'], 'Pelmir file transfer')
        self.assertEqual(inhibits[0]['flags'], 1, 'logout only: the machine may still sleep when idle')
        self.assertEqual(self.service_calls('Uninhibit'), [])

        self.focus()
        self.assertEqual(self.report('end-a').get('result'), True)
        self.assertEqual(self.service_calls('Uninhibit'), [], 'the other transfer still runs')

        self.focus()
        self.assertEqual(self.report('end-b').get('result'), True)
        released = wait_for(lambda: self.service_calls('Uninhibit'), what='the inhibitor released')
        self.assertEqual([r['cookie'] for r in released], [inhibits[0]['cookie']])
        self.assertEqual(self.report('bad-id').get('error'), 'Untrusted transfer')
        self.assertEqual(self.report('begin-c').get('result'), True)
        second = wait_for(lambda: self.service_calls('Inhibit')[1:], what='a new inhibitor')
        self.assertEqual(len(second), 1)

        self.focus()
        self.report('leave')
        released = wait_for(lambda: self.service_calls('Uninhibit')[1:], what='the inhibitor released on navigation')
        self.assertEqual([r['cookie'] for r in released], [second[0]['cookie']])
        self.assertTrue(all(r['known'] for r in self.service_calls('Uninhibit')))

    # Media access

    def test_a_capture_request_from_the_workspace_page_asks_the_user_once(self):
        self.answer_dialogs(1, 0)
        self.start(probe_link([
            {'capture': {'video': True}, 'label': 'refused'},
            {'frame': 'https://other.pelmir.test/fixtures/bridge-probe?steps=' + urllib.parse.quote(json.dumps(
                [{'capture': {'audio': True}, 'label': 'cross-origin-frame'}])), 'label': 'frame'},
            {'post': 'pelmirMediaAccess', 'body': {'action': 'retry', 'kind': 'camera'}, 'label': 'retry-camera'},
            {'post': 'pelmirMediaAccess', 'body': {'action': 'retry', 'kind': 'microphone'}, 'label': 'retry-mic'},
            {'post': 'pelmirMediaAccess', 'body': {'action': 'settings', 'kind': 'camera'}, 'label': 'settings'},
            {'post': 'pelmirMediaAccess', 'body': {'action': 'retry', 'kind': 'screen'}, 'label': 'bad-kind'},
        ]))
        refused = self.report('refused')
        self.assertEqual((refused['ok'], refused.get('name')), (False, 'NotAllowedError'), refused)
        frame = self.report('cross-origin-frame')
        self.assertFalse(frame['ok'], 'a cross-origin frame the page did not delegate to cannot capture')
        self.assertEqual(self.report('retry-camera').get('result'), {'granted': True})
        self.assertEqual(self.report('retry-mic').get('result'), {'granted': True})
        self.assertEqual(self.report('settings').get('error'), 'Could not open privacy settings')
        self.assertEqual(self.report('bad-kind').get('error'), 'Invalid media permission request')
        # Another window: granted, WebKit's mock devices deliver both tracks.
        self.hand_over(probe_link([{'capture': {'audio': True, 'video': True}, 'label': 'allowed'}]))
        allowed = self.report('allowed')
        self.assertEqual((allowed['ok'], allowed.get('kinds')), (True, ['audio', 'video']), allowed)
        sheets = self.shown_dialogs()
        self.assertEqual([s['message'] for s in sheets], [
            'Allow “workspace.pelmir.test” to use your camera?',
            'Allow “workspace.pelmir.test” to use your camera and microphone?',
        ], 'one sheet per request of the workspace page; none for the frame')
        self.assertEqual(sheets[0]['buttons'], ['Allow', 'Don’t Allow'])

    def retry_through_the_portal(self, response):
        self.start_services('--camera-portal', str(response))
        self.start(probe_link([
            {'post': 'pelmirMediaAccess', 'body': {'action': 'retry', 'kind': 'camera'}, 'label': 'camera'},
            {'post': 'pelmirMediaAccess', 'body': {'action': 'retry', 'kind': 'microphone'}, 'label': 'microphone'},
        ]))
        camera = self.report('camera').get('result')
        self.assertEqual(self.report('microphone').get('result'), {'granted': True})
        self.assertEqual(len(self.service_calls('AccessCamera')), 1, 'the microphone has no portal')
        return camera

    def test_retry_asks_the_camera_portal_where_one_answers(self):
        self.assertEqual(self.retry_through_the_portal(0), {'granted': True})

    def test_retry_hears_a_refusal_from_the_camera_portal(self):
        self.assertEqual(self.retry_through_the_portal(1), {'granted': False})

    def test_settings_opens_the_desktops_camera_panel(self):
        applications = os.path.join(DATA, 'applications')
        os.makedirs(applications)
        opened = os.path.join(self.scratch, 'opened')
        recorder = os.path.join(self.scratch, 'panel.sh')
        with open(recorder, 'w') as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$@" > "' + opened + '.tmp" && mv "' + opened + '.tmp" "' + opened + '"\n')
        os.chmod(recorder, 0o755)
        with open(os.path.join(applications, 'gnome-camera-panel.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Camera\nExec=' + recorder + ' camera\nNoDisplay=true\n')
        self.start(probe_link([
            {'post': 'pelmirMediaAccess', 'body': {'action': 'settings', 'kind': 'camera'}, 'label': 'camera'},
            {'post': 'pelmirMediaAccess', 'body': {'action': 'settings', 'kind': 'microphone'}, 'label': 'microphone'},
        ]))
        self.assertEqual(self.report('camera').get('result'), {'opened': True})
        self.assertEqual(self.report('microphone').get('error'), 'Could not open privacy settings')
        wait_for(lambda: os.path.exists(opened), what='the camera panel started')
        with open(opened) as f:
            self.assertEqual(f.read().split(), ['camera'])


if __name__ == '__main__':
    APP = os.path.abspath(sys.argv.pop(1))
    SERVICES = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
