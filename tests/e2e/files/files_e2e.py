#!/usr/bin/env python3
"""End-to-end tests of files and downloads in the real app and engine: chat saves, downloads, opening documents,
picked and dropped files. Run inside tests/e2e/session-run with the app binary and the drag helper as arguments.
Panels are answered by the app's scripted responder (PELMIR_TEST_PANELS); applications are a recording desktop
entry in the session's private XDG_DATA_HOME; clicks and drags are real X events (xdotool under Xvfb)."""

import json
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from e2e_support import json_lines, stop, wait_for  # noqa: E402

APP = DRAG_SOURCE = None
HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.environ.get('PELMIR_TEST_SITE_DIR', '')
HOME = os.environ.get('HOME', '')
VIEWER = os.path.join(os.environ.get('XDG_CACHE_HOME', ''), 'pelmir', 'tmp', 'PelmirFileViewer')
DOWNLOADS = os.path.join(HOME, 'Downloads')
OPENED = os.path.join(HOME, 'opened.jsonl')
RECORDER = 'pelmir-recorder.desktop'
PATTERN = b'Pelmir test download 0123456789\n'
ID = 'ab' * 32


def link(action, **params):
    return 'pelmir://app/fixtures/files-actions.html?' + urllib.parse.urlencode(dict(do=action, **params))


def xdotool(*arguments):
    subprocess.run(['xdotool', *map(str, arguments)], check=True, timeout=60)


def drag(start, end):
    """A real drag with the pointer: press, move in steps (the drop protocol needs motion), release."""
    steps = ['mousemove', *start, 'mousedown', 1, 'sleep', 0.3]
    for fraction in (0.05, 0.1, 0.3, 0.6, 0.9, 1.0):
        point = [round(a + (b - a) * fraction) for a, b in zip(start, end)]
        steps += ['mousemove', *point, 'sleep', 0.2]
    # Hover a moment: the target answers each position in its own time, and a release before it answered
    # is no drop.
    for offset in range(1, 6):
        steps += ['mousemove', end[0] + offset, end[1] + offset, 'sleep', 0.2]
    steps += ['mouseup', 1]
    xdotool(*steps)


def setUpModule():
    """A recording application for the documents the tests open, and a downloads folder the desktop names."""
    applications = os.path.join(os.environ['XDG_DATA_HOME'], 'applications')
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, RECORDER), 'w') as f:
        f.write('[Desktop Entry]\nType=Application\nName=Pelmir Recorder\n'
                f'Exec={os.path.join(HERE, "record-open")} {OPENED} %F\n'
                'MimeType=application/pdf;text/plain;application/zip;application/octet-stream;\n')
    config = os.environ['XDG_CONFIG_HOME']
    with open(os.path.join(config, 'mimeapps.list'), 'w') as f:
        f.write(f'[Default Applications]\napplication/pdf={RECORDER}\ntext/plain={RECORDER}\n')
    os.makedirs(DOWNLOADS, exist_ok=True)
    with open(os.path.join(config, 'user-dirs.dirs'), 'w') as f:
        f.write(f'XDG_DOWNLOAD_DIR="{DOWNLOADS}"\n')


class FilesTest(unittest.TestCase):
    def setUp(self):
        self.panels = tempfile.mkdtemp(prefix='panels-', dir=os.environ.get('TMPDIR'))
        self.dialogs = tempfile.mkdtemp(prefix='dialogs-', dir=os.environ.get('TMPDIR'))
        self.folder = tempfile.mkdtemp(prefix='files-', dir=HOME)
        self.env = dict(os.environ, PELMIR_TEST_PANELS=self.panels, PELMIR_TEST_DIALOGS=self.dialogs)
        self.reports_start = os.path.getsize(os.path.join(SITE, 'reports.log')) \
            if os.path.exists(os.path.join(SITE, 'reports.log')) else 0
        self.opened_start = os.path.getsize(OPENED) if os.path.exists(OPENED) else 0
        self.app = None
        self.helpers = []

    def tearDown(self):
        for process in [self.app] + self.helpers:
            stop(process)
            if process and process.stdout:
                process.stdout.close()
        for folder in (self.panels, self.dialogs, self.folder):
            shutil.rmtree(folder, ignore_errors=True)

    # The app and what it showed.

    def start(self, first_link):
        self.app = subprocess.Popen([APP, first_link], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)

    def follow(self, next_link):
        """A second launch hands the link to the running app, which opens it in a new window."""
        def ended():
            return self.app and self.app.poll() is not None
        if ended():
            self.fail(f'the app ended (status {self.app.returncode}) before the link was handed to it')
        try:
            subprocess.run([APP, next_link], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=30, check=True)
        except subprocess.TimeoutExpired:
            # With the app gone the second launch is the app itself, and never returns.
            if ended():
                self.fail(f'the app ended (status {self.app.returncode}) before the link was handed to it')
            raise

    def answer(self, *answers):
        with open(os.path.join(self.panels, 'answers.jsonl'), 'a') as f:
            for answer in answers:
                f.write(json.dumps(answer) + '\n')

    def shown_panels(self):
        return json_lines(os.path.join(self.panels, 'shown.jsonl'))

    def alerts(self):
        return json_lines(os.path.join(self.dialogs, 'shown.jsonl'))

    def reports(self, event):
        return [r['body'] for r in json_lines(os.path.join(SITE, 'reports.log'), self.reports_start)
                if isinstance(r.get('body'), dict) and r['body'].get('fixture') == 'files'
                and r['body'].get('event') == event]

    def report(self, event, count=1):
        return wait_for(lambda: len(self.reports(event)) >= count and self.reports(event)[count - 1],
                        what=f'the page to report {event}')

    def opened(self):
        return json_lines(OPENED, self.opened_start)

    def file(self, name, content=b''):
        path = os.path.join(self.folder, name)
        with open(path, 'wb') as f:
            f.write(content)
        return path

    def leftovers(self, folder):
        return [n for n in os.listdir(folder) if n.startswith('.pelmir-replace')]

    # Chat saves and remembered files.

    def test_a_chat_save_lands_where_chosen_and_is_remembered_until_the_file_moves(self):
        text = 'Chat attachment — سلام\n' * 50
        chosen = os.path.join(self.folder, 'notes.txt')
        self.answer({'path': chosen})
        self.start(link('save', name='notes.txt', text=text))
        self.assertEqual(self.report('save'), {'fixture': 'files', 'action': 'save', 'event': 'save', 'result': True})
        with open(chosen, 'rb') as f:
            self.assertEqual(f.read(), text.encode())
        [panel] = self.shown_panels()
        self.assertEqual(panel, {'panel': 'save', 'name': 'notes.txt', 'directory': DOWNLOADS})
        self.assertEqual(self.leftovers(self.folder), [])

        self.follow(link('exists'))
        self.assertEqual(self.report('exists').get('result'), True)
        moved = os.path.join(self.folder, 'moved.txt')
        os.rename(chosen, moved)
        self.follow(link('exists'))
        self.assertEqual(self.report('exists', 2).get('result'), False)
        self.follow(link('open'))
        self.assertEqual(self.report('open').get('error'), 'File unavailable')

        os.rename(moved, chosen)
        self.follow(link('open'))
        self.assertEqual(self.report('open', 2).get('result'), True)
        entry = wait_for(self.opened, what='the recording application')[0]
        self.assertEqual(entry['files'], [chosen])
        self.assertEqual(entry['bytes'], [text])
        self.assertTrue(os.path.exists(chosen), 'a remembered file stays where the user keeps it')

    def test_a_cancelled_chat_save_answers_false(self):
        self.answer({'cancel': True})
        self.start(link('save', name='notes.txt', text='never saved'))
        self.assertEqual(self.report('save').get('result'), False)
        self.assertNotIn('error', self.report('save'))
        self.assertEqual(len(self.shown_panels()), 1)
        self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(self.alerts(), [], 'a cancelled download is silent')

    # Downloads.

    def test_a_blob_download_lands_where_chosen_with_its_bytes(self):
        chosen = os.path.join(self.folder, 'chosen.bin')
        self.answer({'path': chosen})
        self.start(link('blobDownload', name='plain.bin', text='plain bytes'))
        wait_for(lambda: os.path.exists(chosen), what='the saved file')
        with open(chosen, 'rb') as f:
            self.assertEqual(f.read(), b'plain bytes')
        self.assertEqual(self.shown_panels(), [{'panel': 'save', 'name': 'plain.bin', 'directory': None}])
        wait_for(lambda: self.leftovers(self.folder) == [], what='the staging folder to go')

    def test_an_attachment_saved_over_an_existing_file_replaces_it(self):
        existing = self.file('existing.bin', b'old bytes that must go')
        self.answer({'path': existing})
        self.start(link('attachment', name='report.bin', size=2048))
        expected = (PATTERN * (2048 // len(PATTERN) + 1))[:2048]

        def replaced():
            with open(existing, 'rb') as f:
                return f.read() == expected
        wait_for(replaced, what='the existing file to be replaced')
        self.assertEqual(self.shown_panels()[0]['name'], 'report.bin')
        wait_for(lambda: self.leftovers(self.folder) == [], what='the staging folder to go')
        self.assertEqual(self.alerts(), [])

    def viewer_files(self, name):
        if not os.path.isdir(VIEWER):
            return []
        return [os.path.join(VIEWER, folder, name) for folder in os.listdir(VIEWER)
                if os.path.exists(os.path.join(VIEWER, folder, name))]

    def test_an_open_download_of_a_pdf_goes_to_the_viewer_folder_and_opens_directly(self):
        text = '%PDF-1.4 pretend\n'
        self.start(link('openDownload', name='letter.pdf', text=text))
        entry = wait_for(self.opened, what='the recording application')[0]
        [path] = entry['files']
        self.assertEqual(os.path.dirname(os.path.dirname(path)), VIEWER)
        self.assertEqual(os.path.basename(path), 'letter.pdf')
        self.assertEqual(entry['bytes'], [text])
        self.assertEqual(stat.S_IMODE(os.stat(VIEWER).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        self.assertEqual(self.shown_panels(), [], 'no save panel and no chooser')

    def test_an_open_download_of_an_archive_goes_through_the_chooser(self):
        self.answer({'application': RECORDER})
        self.start(link('openDownload', name='archive.zip', text='PK pretend'))
        entry = wait_for(self.opened, what='the recording application')[0]
        self.assertEqual([os.path.basename(p) for p in entry['files']], ['archive.zip'])
        [chooser] = self.shown_panels()
        self.assertEqual(chooser['panel'], 'chooser')
        self.assertEqual(chooser['title'], 'Open with…')
        self.assertEqual(chooser['file'], entry['files'][0])

    def test_cancelling_the_chooser_removes_the_downloaded_file(self):
        self.answer({'cancel': True})
        self.start(link('openDownload', name='cancelled.zip', text='PK pretend'))
        wait_for(lambda: [p for p in self.shown_panels() if p['panel'] == 'chooser'], what='the chooser')
        chooser = [p for p in self.shown_panels() if p['panel'] == 'chooser'][0]
        wait_for(lambda: not os.path.exists(os.path.dirname(chooser['file'])), what='its folder to go')
        self.assertEqual(self.opened(), [])

    def test_open_download_names_that_leave_their_folder_are_cancelled_silently(self):
        for tail in ('empty', 'dot', 'dotdot'):
            with self.subTest(tail=tail):
                sentinel = f'after-{tail}.pdf'
                (self.follow if self.app else self.start)(link('openDownload', tail=tail, then=sentinel, text='x'))
                # The well-named download clicked right after shows the engine got past the refused one.
                wait_for(lambda: any(os.path.basename(p) == sentinel for e in self.opened() for p in e['files']),
                         what='the download clicked after it')
        self.assertEqual(self.shown_panels(), [], 'no panel')
        self.assertEqual(self.alerts(), [], 'no alert')
        names = sorted(os.path.basename(p) for e in self.opened() for p in e['files'])
        self.assertEqual(names, ['after-dot.pdf', 'after-dotdot.pdf', 'after-empty.pdf'])

    def test_the_engine_drops_the_folder_part_of_a_name_so_the_user_is_asked(self):
        # WebKitGTK keeps only the last component of a download name, and with it the prefix is gone: the
        # download is an ordinary one, which the user places (here: cancels). Nothing is written on its own.
        self.answer({'cancel': True})
        self.start(link('openDownload', name='../escape.txt', text='nope'))
        wait_for(self.shown_panels, what='the save panel')
        self.assertEqual(self.shown_panels(), [{'panel': 'save', 'name': 'escape.txt', 'directory': None}])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(VIEWER), 'escape.txt')))
        self.assertEqual(self.viewer_files('escape.txt'), [])
        self.assertEqual(self.alerts(), [])

    # Closing a window with its downloads.

    def pelmir_windows(self):
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Pelmir$'], capture_output=True,
                               text=True, timeout=30)
        return set(found.stdout.split())

    def close_window(self, window):
        """Ctrl+W in the window, as the user closes it."""
        xdotool('windowfocus', '--sync', window, 'key', 'ctrl+w')
        wait_for(lambda: window not in self.pelmir_windows(), what='the window to close')

    def staged_bytes(self):
        return sum(os.path.getsize(os.path.join(root, name)) for folder in self.leftovers(self.folder)
                   for root, _, names in os.walk(os.path.join(self.folder, folder)) for name in names)

    def held_open_under(self, folder):
        """Files under the folder that some process still has open, deleted ones too: the engine writing on."""
        held = []
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                fds = os.listdir(f'/proc/{pid}/fd')
            except OSError:
                continue
            for fd in fds:
                try:
                    target = os.readlink(f'/proc/{pid}/fd/{fd}')
                except OSError:
                    continue
                if target.startswith(folder + os.sep):
                    held.append(target)
        return held

    def under_home(self, prefix):
        """Files and folders anywhere in the session's home whose names start with the prefix."""
        return [os.path.join(root, name) for root, folders, names in os.walk(HOME) for name in folders + names
                if name.startswith(prefix)]

    def test_closing_the_window_ends_its_download_and_leaves_nothing_behind(self):
        chosen = os.path.join(self.folder, 'closed.bin')
        cases = (
            # The panel is still up: the window's going answers it, and the download ends unplaced.
            ('panel up', {'hold': True}, 4096,
             lambda panels: len(self.shown_panels()) > panels, 'the save panel'),
            # Placed and under way (4 GiB, far from done): the engine stops, and its partial file goes with the
            # staging folder.
            ('under way', {'path': chosen}, 1 << 32,
             lambda panels: self.staged_bytes() >= 1 << 20, 'the download to be under way'),
        )
        for case, answer, size, reached, what in cases:
            with self.subTest(case):
                panels, windows = len(self.shown_panels()), self.pelmir_windows()
                # No answer a failed case left unused.
                open(os.path.join(self.panels, 'answers.jsonl'), 'w').close()
                self.answer(answer)
                running = self.app and self.app.poll() is None
                (self.follow if running else self.start)(link('attachment', name='closed.bin', size=size))
                wait_for(lambda: reached(panels), what=what)
                [window] = wait_for(lambda: self.pelmir_windows() - windows, what='the new window')
                self.close_window(window)

                # The app goes on: a window opened now downloads to where its user says.
                after = os.path.join(self.folder, f'after {case}.bin')
                self.answer({'path': after})
                self.follow(link('blobDownload', name='after.bin', text=case))
                wait_for(lambda: os.path.exists(after), what='a download in a new window')
                self.assertIsNone(self.app.poll(), 'the app is still running')

                wait_for(lambda: self.leftovers(self.folder) == [], what='the staging folder to go')
                wait_for(lambda: self.held_open_under(self.folder) == [], what='the engine to stop writing')
                self.assertFalse(os.path.exists(chosen), 'no partial file where the user chose')
                self.assertEqual(self.under_home('closed.bin'), [], 'nothing placed anywhere else either')
                self.assertEqual(self.under_home('.pelmir-replace'), [], 'no staging folder anywhere')
                self.assertEqual(self.alerts(), [], 'an ended download is silent')

    # Picked and dropped files.

    def drag_source(self, *arguments):
        """The other program, with its window on top of the app's corner."""
        source = subprocess.Popen([DRAG_SOURCE, *arguments], env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.helpers.append(source)
        self.assertEqual(source.stdout.readline().strip(), 'ready')
        return source

    def test_a_file_picked_through_a_file_input_is_matched_by_remember_original(self):
        picked = self.file('picked.txt', b'picked bytes')
        self.answer({'paths': [picked]})
        self.start(link('pick'))
        self.report('ready')
        # The input covers the page: a real click on it (a script's click opens no chooser).
        def chooser_shown():
            xdotool('mousemove', 600, 450, 'click', 1)
            return wait_for(self.shown_panels, timeout=3, what='the open panel') if not self.shown_panels() else True
        wait_for(lambda: self._try(chooser_shown), what='a click to open the chooser')
        self.assertEqual(self.shown_panels()[0], {'panel': 'open', 'multiple': False, 'directories': False,
                                                  'files': True})
        self.assertEqual([f['name'] for f in self.report('picked')['files']], ['picked.txt'])
        remember = self.report('remember')
        self.assertEqual(remember.get('text'), 'picked bytes', 'the page got the file itself')
        self.assertEqual(remember.get('result'), True, 'the pick was recorded for the workspace page')
        self.follow(link('exists'))
        self.assertEqual(self.report('exists').get('result'), True)

    @staticmethod
    def _try(attempt):
        try:
            return attempt()
        except AssertionError:
            return False

    def drop_on_page(self, end=(600, 450)):
        """Drags from the other program onto the page until the page reports a drop: on a busy machine a drag
        can end before the two programs finished talking, and then nothing is dropped at all."""
        for attempt in range(3):
            before = len(self.reports('dropped'))
            drag((100, 75), end)
            try:
                return wait_for(lambda: self.reports('dropped')[before:], timeout=10, what='the drop')[0]
            except AssertionError:
                if attempt == 2:
                    raise

    def drop_taken(self, source, end):
        """Drags from the other program until the drop is taken (the drag ends without being cancelled), whatever
        the page then makes of it. On a busy machine a drag may not start at all, or end cancelled."""
        for attempt in range(3):
            drag((100, 75), end)
            # Read from the pipe itself: lines left in the reader's buffer would never wake select.
            said = ''
            while 'drag-end' not in said and select.select([source.stdout], [], [], 10)[0]:
                chunk = os.read(source.stdout.fileno(), 4096).decode()
                self.assertTrue(chunk, 'the drag source ended')
                said += chunk
            if 'drag-end' in said and 'drag-cancel' not in said:
                return
        self.fail('no drag was taken')

    @staticmethod
    def facts(path):
        """What a page knows of a file: its name, size and modification time in milliseconds."""
        info = os.stat(path)
        return {'checkName': os.path.basename(path), 'checkSize': info.st_size,
                'checkModified': info.st_mtime_ns // 1_000_000}

    def test_a_dropped_file_is_recorded_and_reaches_the_page(self):
        dropped = self.file('dropped.txt', b'dropped bytes')
        self.start(link('drop'))
        self.report('ready')
        self.drag_source(dropped)
        drop = self.drop_on_page()
        self.assertEqual([f['name'] for f in drop['files']], ['dropped.txt'])
        self.assertEqual(drop['files'][0]['size'], len(b'dropped bytes'))
        self.assertIn('Files', drop['types'])
        self.assertEqual(drop['events'][-1], 'drop')
        remember = self.report('remember')
        self.assertEqual(remember.get('text'), 'dropped bytes', 'the page can read the dropped file')
        self.assertEqual(remember.get('result'), True, 'the drop was recorded for the workspace page')

    def test_a_file_dropped_on_a_frame_reaches_the_frame_under_the_pointer(self):
        dropped = self.file('framed.txt', b'framed bytes')
        self.start(link('dropInFrame'))
        self.assertTrue(self.report('ready').get('inFrame'))
        self.drag_source(dropped)
        drop = self.drop_on_page()
        self.assertTrue(drop.get('inFrame'), 'the drop went to the frame element, not into the frame')
        self.assertEqual([f['name'] for f in drop['files']], ['framed.txt'])
        self.assertEqual(drop['events'][-1], 'drop')

    def test_a_dragged_link_is_the_engines_to_drop_and_records_nothing(self):
        self.start(link('drop'))
        self.report('ready')
        self.drag_source('--uri', 'https://other.pelmir.test/page')
        drop = self.drop_on_page()
        self.assertEqual(drop['files'], [])
        self.assertIn('text/uri-list', drop['types'])
        self.assertIn('dragover', drop['events'], 'the engine showed the page the whole drag')
        self.assertEqual(self.reports('remember'), [])

    def test_a_file_dropped_on_a_frame_of_another_origin_reaches_nobody_and_is_not_remembered(self):
        outside = self.file('outside.txt', b'meant for nobody')
        inside = self.file('inside.txt', b'meant for the page')
        for case, frame in (('another origin', {'frameOrigin': 'https://other.pelmir.test'}),
                            ('opaque origin', {'frameSandbox': 'allow-scripts'})):
            with self.subTest(case):
                for process in [self.app] + self.helpers:
                    stop(process)
                self.reports_start = os.path.getsize(os.path.join(SITE, 'reports.log'))
                self.start(link('dropInFrame', **frame, **self.facts(outside)))
                self.assertTrue(self.report('ready').get('inFrame'))
                source = self.drag_source(outside)
                self.drop_taken(source, (600, 450))
                stop(source)
                # A drop on the page around the frame comes after the first in the page's own order: once the page
                # is done with it, the first one was done with too.
                self.drag_source(inside)
                self.drop_on_page((1130, 450))
                self.report('check')
                drops = [([f['name'] for f in d['files']], d.get('inFrame', False), d.get('onFrameElement'))
                         for d in self.reports('dropped')]
                self.assertEqual(drops, [(['inside.txt'], False, False)], 'the frame or its element got the first drop')
                self.assertEqual(self.report('remember').get('result'), True, 'the drop on the page was recorded')
                self.assertEqual([c.get('result') for c in self.reports('check')], [False],
                                 'the file dropped on the frame was recorded')

    def test_a_drop_mixing_files_and_an_address_is_the_engines_and_records_nothing(self):
        mixed = self.file('mixed.txt', b'mixed bytes')
        self.start(link('drop', **self.facts(mixed)))
        self.report('ready')
        self.drag_source(mixed, 'https://other.pelmir.test/page')
        drop = self.drop_on_page()
        # WebKitGTK gives the page the drop without its files, and empties the list of addresses that holds them.
        self.assertEqual(drop['files'], [])
        self.assertEqual(drop['uriList'], '')
        self.assertIn('text/uri-list', drop['types'])
        self.assertIn('dragover', drop['events'], 'the engine showed the page the whole drag')
        self.assertEqual(self.reports('remember'), [])
        self.assertEqual(self.report('check').get('result'), False, 'the mixed drop was recorded')


if __name__ == '__main__':
    APP = os.path.abspath(sys.argv.pop(1))
    DRAG_SOURCE = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 and not sys.argv[1].startswith('-') else None
    unittest.main(verbosity=2)
