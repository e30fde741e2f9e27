#!/usr/bin/env python3
"""pelmir-share's command line as a shell or a desktop entry gives it: help, version, and every refusal (an unknown
option, a missing file, a folder, a FIFO, a device, too many items, text that is not UTF-8) answered with one line
on the standard error and status 2, at once. It runs with no display: a refusal must come before any window, and a
program that went on to GTK would end with GTK's own status 1 instead.

  command_line_test.py PELMIR_SHARE VERSION
"""
import os
import shutil
import subprocess
import sys
import tempfile

SHEET, VERSION = sys.argv[1], sys.argv[2]
BOUND = 10
failures = []


def run(arguments, work):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ('DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS')}
    for variable in ('HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'TMPDIR'):
        environment[variable] = os.path.join(work, 'session')
    environment['LANG'] = 'C.UTF-8'
    try:
        return subprocess.run([SHEET, *arguments], cwd=work, env=environment, capture_output=True, timeout=BOUND)
    except subprocess.TimeoutExpired:
        return None


def check(name, arguments, work, status, stdout=None, stderr=None):
    result = run(arguments, work)
    if result is None:
        failures.append(name)
        print('FAIL: %s: still running after %d s' % (name, BOUND))
        return
    out, err = result.stdout.decode('utf-8', 'replace'), result.stderr.decode('utf-8', 'replace')
    problems = []
    if result.returncode != status:
        problems.append('status %d, not %d' % (result.returncode, status))
    if stderr is None:
        if err:
            problems.append('standard error %r' % err)
    elif err.count('\n') != 1 or not err.endswith('\n') or not err.startswith('pelmir-share: ') \
            or not all(word in err for word in stderr):
        problems.append('standard error %r, not one line with %r' % (err, stderr))
    if stdout is not None and not all(word in out for word in stdout):
        problems.append('standard output %r lacks %r' % (out[:300], stdout))
    print('%s: %s status %d, stderr %r' % ('FAIL' if problems else 'ok', name, result.returncode, err[:200]))
    if problems:
        failures.append(name)
        for problem in problems:
            print('    ' + problem)


def main():
    work = tempfile.mkdtemp(prefix='share-command-line-')
    try:
        os.makedirs(os.path.join(work, 'session'))
        notes = os.path.join(work, 'notes.txt')
        with open(notes, 'w') as f:
            f.write('notes\n')
        os.mkdir(os.path.join(work, 'folder'))
        os.mkfifo(os.path.join(work, 'pipe'))
        os.symlink('pipe', os.path.join(work, 'link-to-pipe'))
        os.symlink('nowhere', os.path.join(work, 'dangling'))
        cases = [
            ('--help', ['--help'], 0, ['--text', 'pelmir-share'], None),
            ('-h', ['-h'], 0, ['--text', '--version'], None),
            ('--version', ['--version'], 0, ['pelmir-share ' + VERSION], None),
            ('an unknown option', ['--frobnicate', 'notes.txt'], 2, None, ['--frobnicate']),
            ('an unknown short option', ['-z'], 2, None, ['-z']),
            ('--text without its text', ['notes.txt', '--text'], 2, None, ['--text']),
            ('text that is not UTF-8', ['--text', b'caf\xe9'], 2, None, ['--text', 'UTF-8']),
            ('a missing file', ['notes.txt', 'missing.pdf'], 2, None, ['missing.pdf', 'No such file']),
            ('a missing file by its address', ['file://%s/missing%%20file.pdf' % work], 2, None,
             ['missing file.pdf', 'No such file']),
            ('a file on another computer', ['file://elsewhere/srv/a.txt'], 2, None, ['elsewhere']),
            ('an address that is not a web address', ['mailto:someone@example.com'], 2, None,
             ['mailto:someone@example.com']),
            ('a folder', ['folder'], 2, None, ['folder', 'folder']),
            ('a FIFO', ['pipe'], 2, None, ['pipe', 'not a regular file']),
            ('a link to a FIFO', ['link-to-pipe'], 2, None, ['link-to-pipe', 'not a regular file']),
            ('a dangling link', ['dangling'], 2, None, ['dangling', 'No such file']),
            ('/dev/zero', ['/dev/zero'], 2, None, ['/dev/zero', 'not a regular file']),
            ('/dev/zero by its address', ['file:///dev/zero'], 2, None, ['/dev/zero', 'not a regular file']),
            ('an empty argument', [''], 2, None, ['empty']),
            ('a name that starts with a dash, after --', ['--', '-notes.txt'], 2, None, ['-notes.txt', 'No such file']),
            ('11 items', ['notes.txt'] * 6 + ['https://example.com/'] * 5, 2, None, ['Share up to 10 items at a time.']),
            ('10,000 items', ['notes.txt'] * 10000, 2, None, ['Share up to 10 items at a time.']),
            ('a control character in a name', ['new\nline.txt'], 2, None, ['new\\nline.txt', 'No such file']),
        ]
        for name, arguments, status, stdout, stderr in cases:
            check(name, arguments, work, status, stdout, stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
