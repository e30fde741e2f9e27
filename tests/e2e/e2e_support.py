"""Helpers every end-to-end script shares: waiting for a condition and reading the JSON-lines logs."""

import json
import os
import signal
import subprocess
import time


def wait_for(condition, timeout=30.0, what='condition', interval=0.05):
    """The condition's first true value, checked every interval until the timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f'timed out after {timeout} s waiting for {what}')


def json_lines(path, start=0):
    """The records of a JSON-lines file from byte start on; a line being written is left out."""
    if not os.path.exists(path):
        return []
    with open(path, 'rb') as f:
        f.seek(start)
        data = f.read()
    records = []
    for line in data.decode('utf-8', 'replace').splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            pass
    return records


def stop(process):
    """Ends a process the test started, if it still runs: politely, then for sure after ten seconds."""
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
