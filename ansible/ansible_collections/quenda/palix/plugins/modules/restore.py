#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: restore
short_description: Put an installation back as it was before an update
description:
  - Runs C(setup-cli --restore) with a backup that M(quenda.palix.update) made, and so puts
    back every file the update replaced or deleted, removes what it created, and puts
    C(Server.ini) and the history back.
  - When a file the update wrote has been changed since, setup-cli changes nothing; the module
    then fails and lists the conflicts.
  - When the record of M(quenda.palix.update) names this backup, the record goes back to the
    update installed before it (or away), so that the next update of the medium runs again.
  - Not supported in check mode (setup-cli has no plan of a restore); the task is skipped.
version_added: "1.0.0"
author: Quenda update team
options:
  target:
    description: The installation folder on the host.
    type: path
    required: true
  backup_dir:
    description: The backup of the update, the C(backup_dir) that M(quenda.palix.update) returned.
    type: path
    required: true
  setup_cli:
    description:
      - The setup-cli program to run; one of C(setup_cli) and C(medium) is needed.
    type: path
  medium:
    description: An update medium on the host whose C(setup-cli) is run.
    type: path
  state_dir:
    description: Where M(quenda.palix.update) keeps its records.
    type: path
    default: /var/lib/palix-update
seealso:
  - module: quenda.palix.update
'''

EXAMPLES = r'''
- name: Install the update
  quenda.palix.update:
    target: /srv/palix
    medium: /var/tmp/palix-5.2
  register: update

- name: Undo it
  quenda.palix.restore:
    target: /srv/palix
    backup_dir: "{{ update.backup_dir }}"
    medium: /var/tmp/palix-5.2
'''

RETURN = r'''
rc:
  description: The exit status of setup-cli (0 restored, 3 a conflict or a failure, 64 no backup).
  returned: always
  type: int
msg:
  description: setup-cli's report of the restore, or why it did not restore.
  returned: always
  type: str
  sample: "Die Installation /srv/palix ist zurückgesetzt: 5 Dateien zurückgeschrieben, 3 Dateien und Verzeichnisse entfernt."
conflicts:
  description: The files changed since the update, for which nothing was restored.
  returned: when setup-cli refused because of conflicts
  type: list
  elements: str
folders_left:
  description: Notes on folders the update created that stay because they hold other files.
  returned: always
  type: list
  elements: str
'''

import os
import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quenda.palix.plugins.module_utils import setup_cli as cli

PREFIX = 'setup-cli: '
NOTHING_RESTORED = 'nichts wurde zurückgesetzt'
FOLDER_LEFT = 'das Verzeichnis '
# The counts in setup-cli's report; a restore run again finds nothing left to do.
COUNTS = re.compile(r'(\d+) Dateien zurückgeschrieben, (\d+) Dateien')


def main():
    module = AnsibleModule(
        argument_spec=dict(
            target=dict(type='path', required=True),
            backup_dir=dict(type='path', required=True),
            setup_cli=dict(type='path'),
            medium=dict(type='path'),
            state_dir=dict(type='path', default='/var/lib/palix-update'),
        ),
        required_one_of=[('setup_cli', 'medium')],
        supports_check_mode=False,
    )
    params = module.params
    program = cli.setup_cli_path(module, params['medium'] or '')
    rc, out, err, _ = cli.run_setup_cli(
        [program, '--restore', params['backup_dir'], params['target']], cwd='/')
    notes = [line[len(PREFIX):] if line.startswith(PREFIX) else line
             for line in err.splitlines() if line.strip()]
    folders_left = [note for note in notes if note.startswith(FOLDER_LEFT)]
    status, _ = cli.split_status(rc)  # the restore's report is on standard output
    result = dict(changed=status == 0, rc=rc, folders_left=folders_left)
    if status != 0:
        if notes and notes[-1] == NOTHING_RESTORED:
            result['conflicts'] = notes[:-1]
            module.fail_json(msg='setup-cli restored nothing: %d conflicts: %s' % (
                len(result['conflicts']), '; '.join(result['conflicts'])), **result)
        module.fail_json(msg='setup-cli exit status %d: %s' % (rc, ' '.join(notes)), **result)

    record = cli.read_record(params['state_dir'], params['target'])
    if record and record.get('backup_dir') and \
            os.path.realpath(record['backup_dir']) == os.path.realpath(params['backup_dir']):
        if record.get('previous'):
            cli.write_record(params['state_dir'], params['target'], record['previous'])
        else:
            cli.remove_record(params['state_dir'], params['target'])
    result['msg'] = out.strip()
    counts = COUNTS.search(result['msg'])
    result['changed'] = not counts or counts.groups() != ('0', '0')
    module.exit_json(**result)


if __name__ == '__main__':
    main()
