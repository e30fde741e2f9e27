"""The installed programs on a display of their own, run by tests/package/install-test.sh under session-run, as
root: the app shows the test workspace's home page through the system's proxy settings and its trust store, with
the web process extension's channels and the Persian menus; the widget host and the share sheet open their
windows, each with the app's icon from the installed theme, and the updates dialog has its Persian title; then the
package is purged while the app runs and the desktop forgets its entries."""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e', 'desktop'))
from e2e_support import json_lines, stop, wait_for  # noqa: E402
import window_faces  # noqa: E402

SITE = os.environ['PELMIR_TEST_SITE_DIR']
TRUSTED = os.environ['PELMIR_TEST_TRUSTED_CERTIFICATE']
CHANNELS = ['pelmirWidgets', 'pelmirIncomingShares', 'pelmirSavedFiles', 'pelmirMediaAccess',
            'pelmirTransferActivity']


def release_environment(**extra):
    """What a user's session gives a program: the proxy variables stay, the test site's own variables go (a
    release build has no use for them, and must not be seen to work because of them)."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith('PELMIR_TEST')}
    environment.update(LANG='C.UTF-8', **extra)
    return environment


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=120).stdout


def visible_windows(pid):
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)], capture_output=True, text=True)
    return [w for w in found.stdout.split() if run('xdotool', 'getwindowpid', w).strip() == str(pid)]


def window_class(window):
    # WM_CLASS(STRING) = "name", "Class"
    return run('xprop', '-id', window, 'WM_CLASS').split('=', 1)[1].strip()


def load_reports():
    return [r for r in json_lines(os.path.join(SITE, 'reports.log'))
            if isinstance(r.get('body'), dict) and r['body'].get('event') == 'load']


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
            print('FAIL: ' + message, file=sys.stderr)


def main():
    failures = Failures()
    shutil.copyfile(os.environ['PELMIR_TEST_CERTIFICATE'], TRUSTED)
    run('update-ca-certificates')
    processes = []
    try:
        app = subprocess.Popen(['/usr/bin/pelmir'], env=release_environment(LANGUAGE='fa'))
        processes.append(app)
        report = wait_for(lambda: [r for r in load_reports() if r.get('host') == 'workspace.pelmir.test'],
                          timeout=90, what='the workspace home page to load in the installed app')[0]['body']
        failures.check(report['page'] == '/', 'the app opened %s, not the home page' % report['page'])
        failures.check(report['userAgentHasSuffix'], 'the page does not see the app in its user agent')
        failures.check(all(report['channels'].get(c) for c in CHANNELS),
                       'the web process extension did not give the page its channels: %s' % report['channels'])
        proxied = [r for r in json_lines(os.path.join(SITE, 'proxy.log'))
                   if r.get('host') == 'workspace.pelmir.test' and r.get('allowed')]
        failures.check(proxied, 'the app did not reach the workspace through the system proxy')
        failures.check(os.readlink('/proc/%d/exe' % app.pid) == '/usr/bin/pelmir', 'the app is not /usr/bin/pelmir')
        menus = run('gdbus', 'call', '--session', '--dest', 'org.pelmir.Pelmir', '--object-path',
                    '/org/pelmir/Pelmir/menus/menubar', '--method', 'org.gtk.Menus.Start', '[0]')
        failures.check('پرونده' in menus and 'File' not in menus, 'the menu bar is not in Persian: ' + menus)
        window = wait_for(lambda: visible_windows(app.pid), what='the app window')[0]
        print('pelmir WM_CLASS: ' + window_class(window))
        failures.check(window_class(window).endswith('"org.pelmir.Pelmir"'),
                       'the desktop cannot tie the window to org.pelmir.Pelmir.desktop: ' + window_class(window))
        # A release build finds its icon in the installed theme only.
        failures.check(not window_faces.icon_faults(window_faces.icon_images(window)),
                       'the app window: %s' % window_faces.icon_faults(window_faces.icon_images(window)))
        run('gdbus', 'call', '--session', '--dest', 'org.pelmir.Pelmir', '--object-path', '/org/pelmir/Pelmir',
            '--method', 'org.gtk.Actions.Activate', 'checkForUpdates', '[]', '{}')
        dialog = wait_for(lambda: [w for w in visible_windows(app.pid) if w != window], what='the updates dialog')[0]
        print('the updates dialog: %r' % window_faces.title(dialog))
        failures.check(window_faces.title(dialog) == 'بررسی به\u200cروزرسانی\u200cها',
                       'the updates dialog is titled %r' % window_faces.title(dialog))

        for command, entry_class in ((['/usr/bin/pelmir-widgets'], None),
                                     (['/usr/bin/pelmir-share', '--text', 'hello'], '"org.pelmir.Share"')):
            program = subprocess.Popen(command, env=release_environment())
            processes.append(program)
            window = wait_for(lambda: visible_windows(program.pid), timeout=60,
                              what='a window of %s' % command[0])[0]
            print('%s WM_CLASS: %s' % (command[0], window_class(window)))
            faults = window_faces.icon_faults(window_faces.icon_images(window))
            failures.check(not faults, '%s: %s' % (command[0], faults))
            if entry_class:
                failures.check(window_class(window).endswith(entry_class),
                               '%s: WM_CLASS %s' % (command[0], window_class(window)))
            stop(program)

        # Removing the package under the running app leaves the desktop no entry to hand links to.
        subprocess.run(['apt-get', 'purge', '-y', '-qq', 'pelmir'], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DEBIAN_FRONTEND='noninteractive'), timeout=300)
        with open('/usr/share/applications/mimeinfo.cache', encoding='utf-8') as cache:
            failures.check('pelmir' not in cache.read(), 'the desktop entry cache still names our entries')
        handler = subprocess.run(['gio', 'mime', 'x-scheme-handler/pelmir'], capture_output=True, text=True)
        failures.check('org.pelmir.Pelmir' not in handler.stdout, 'pelmir: links still go to ' + handler.stdout)
        failures.check(app.poll() is None, 'the app ended when its package was purged')
    finally:
        for process in processes:
            stop(process)
        if os.path.exists(TRUSTED):
            os.remove(TRUSTED)
            run('update-ca-certificates', '--fresh')
    return 1 if failures.messages else 0


if __name__ == '__main__':
    sys.exit(main())
