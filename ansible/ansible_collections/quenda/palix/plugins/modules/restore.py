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
extends_documentation_fragment:
  - quenda.palix.setup_cli
options:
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
outcome:
  description:
    - How setup-cli says the restore ended, C(restored); C(conflict), nothing changed;
      C(failed), partly restored (run it again); C(unusable), no backup or no installation.
  returned: when setup-cli wrote its transcript
  type: str
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quenda.palix.plugins.module_utils import setup_cli as cli


def forget_update(module, params):
    """Puts the record of quenda.palix.update back to the update before the one restored, when
    the record names this backup."""
    record = cli.read_record(params['state_dir'], params['target'])
    if not (record and record.get('backup_dir') and
            os.path.realpath(record['backup_dir']) == os.path.realpath(params['backup_dir'])):
        return
    try:
        if record.get('previous'):
            cli.write_record(params['state_dir'], params['target'], record['previous'])
        else:
            cli.remove_record(params['state_dir'], params['target'])
    except OSError as error:
        module.warn('the record in %s could not be put back: %s' % (params['state_dir'], error))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            target=dict(type='path', required=True),
            backup_dir=dict(type='path', required=True),
            setup_cli=dict(type='path'),
            medium=dict(type='path'),
            state_dir=dict(type='path', default=cli.STATE_DIR),
        ),
        required_one_of=[('setup_cli', 'medium')],
        supports_check_mode=False,
    )
    params = module.params
    untrusted = cli.untrusted_folder(params['state_dir'])
    if untrusted:
        module.fail_json(msg='state_dir: %s; give state_dir a folder that only this account (or '
                         'root) may write' % untrusted)
    program = cli.setup_cli_path(module, params['medium'] or '')
    rc, out, err, events = cli.run_setup_cli(
        module, [program, '--restore', params['backup_dir'], '--', params['target']], cwd='/')
    # setup-cli says how the restore ended in its transcript's restore event; standard error
    # has the same in German, for a person.
    ended = (cli.of_kind(events, 'restore') or [{}])[-1]
    outcome = ended.get('outcome')
    folders_left = list(ended.get('folders_left') or [])
    result = dict(changed=False, rc=rc, folders_left=folders_left, outcome=outcome)
    if outcome == 'conflict':
        result['conflicts'] = list(ended.get('conflicts') or [])
        module.fail_json(msg='setup-cli restored nothing: %d conflicts: %s' % (
            len(result['conflicts']), '; '.join(result['conflicts'])), **result)
    if outcome != 'restored' or cli.split_status(rc)[0] != 0:
        result['changed'] = outcome == 'failed'  # partly restored
        module.fail_json(msg='setup-cli exit status %d (%s): %s' % (
            rc, outcome or 'no outcome', ended.get('message') or cli.installer_message(
                rc, events, err)), **result)

    forget_update(module, params)
    result['msg'] = out.strip()
    result['changed'] = bool(ended.get('files_put_back') or ended.get('removed'))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
