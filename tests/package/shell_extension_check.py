#!/usr/bin/env python3
"""Checks an installed GNOME Shell extension folder the way the Shell reads it: metadata.json is valid JSON with the
keys the Shell requires (uuid, which names the folder, name, description, a non-empty list of shell versions that
holds Debian 12's "43"), the widget host's bus name and object path the extension watches, and extension.js beside
it. Prints what is wrong and exits 1, or prints nothing.

    shell_extension_check.py FOLDER
"""

import json
import os
import sys


def problems(folder):
    metadata_path = os.path.join(folder, 'metadata.json')
    try:
        with open(metadata_path, encoding='utf-8') as f:
            metadata = json.load(f)
    except (OSError, ValueError) as error:
        return [f'{metadata_path}: {error}']
    if not isinstance(metadata, dict):
        return [f'{metadata_path} is not a JSON object']
    found = []
    if metadata.get('uuid') != os.path.basename(os.path.normpath(folder)):
        found.append(f'the uuid {metadata.get("uuid")!r} does not name the folder {folder}')
    for key in ('name', 'description', 'pelmir-widgets-bus-name', 'pelmir-widgets-object-path'):
        if not isinstance(metadata.get(key), str) or not metadata[key].strip():
            found.append(f'no {key}')
    versions = metadata.get('shell-version')
    if not isinstance(versions, list) or not versions or not all(isinstance(v, str) for v in versions):
        found.append(f'shell-version is {versions!r}, not a list of versions')
    elif '43' not in versions:
        found.append(f'shell-version {versions} leaves out Debian 12\'s Shell, 43')
    if not os.path.isfile(os.path.join(folder, 'extension.js')):
        found.append('no extension.js')
    return found


if __name__ == '__main__':
    wrong = problems(sys.argv[1])
    for problem in wrong:
        print(f'{sys.argv[1]}: {problem}')
    sys.exit(1 if wrong else 0)
