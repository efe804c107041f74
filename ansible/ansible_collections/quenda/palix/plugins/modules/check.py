#!/usr/bin/python
# -*- coding: utf-8 -*-
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: check
short_description: Check an update medium with setup-cli
description:
  - Runs C(setup-cli --check), which reads the medium as an installation would, in the mode
    its C(Patch.Ini) selects, and changes nothing.
  - Fails when the check finds errors (what would stop an update), listing every finding;
    warnings are returned and shown as Ansible warnings.
  - Runs in check mode as well, since it changes nothing.
version_added: "1.0.0"
author: Quenda update team
options:
  medium:
    description: The medium folder (C(Patch.Ini), C(Update.tab) and its files).
    type: path
    required: true
  setup_cli:
    description: The setup-cli program to run. By default the one on the medium.
    type: path
seealso:
  - module: quenda.palix.update
'''

EXAMPLES = r'''
- name: Check the medium on the controller before it goes anywhere
  quenda.palix.check:
    medium: /srv/media/palix-5.2
  delegate_to: localhost
  run_once: true
'''

RETURN = r'''
rc:
  description: The exit status of setup-cli (0 no errors, 1 errors).
  returned: always
  type: int
findings:
  description: Every finding, with its file, line (0 for the file as a whole), severity
    (C(error) or C(warning)) and text.
  returned: always
  type: list
  elements: dict
  sample: [{"file": "Update.tab", "line": 3, "severity": "error", "text": "die Datei \u201EPROG\\KERN.DLL\u201C fehlt auf dem Medium"}]
errors:
  description: "The errors as setup-cli prints them, C(FILE:LINE: error: TEXT)."
  returned: always
  type: list
  elements: str
msg:
  description: How many errors and warnings were found, and on failure each error.
  returned: always
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quenda.palix.plugins.module_utils import setup_cli as cli


def finding_line(finding):
    return '%s:%s: %s: %s' % (finding.get('file'), finding.get('line'), finding.get('severity'),
                              finding.get('text'))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            medium=dict(type='path', required=True),
            setup_cli=dict(type='path'),
        ),
        supports_check_mode=True,
    )
    medium = module.params['medium']
    program = cli.setup_cli_path(module, medium)
    rc, out, err, events = cli.run_setup_cli(
        module, [program, '--medium', medium, '--check'], cwd='/')
    findings = [{'file': e.get('file'), 'line': e.get('line'), 'severity': e.get('severity'),
                 'text': e.get('text')} for e in cli.of_kind(events, 'finding')]
    errors = [finding_line(f) for f in findings if f['severity'] == 'error']
    warnings = [finding_line(f) for f in findings if f['severity'] != 'error']
    for warning in warnings:
        module.warn(warning)
    result = dict(changed=False, rc=rc, findings=findings, errors=errors)
    summary = 'the medium %s: %d errors, %d warnings' % (medium, len(errors), len(warnings))
    status, complete = cli.split_status(rc)
    if not complete:
        module.warn('setup-cli could not write its transcript whole; findings may be missing '
                    'here: %s' % err.strip())
    if status == 1 or errors:
        module.fail_json(msg='%s: %s' % (summary, '; '.join(errors)), **result)
    if status != 0:
        module.fail_json(msg='setup-cli exit status %d (%s): %s' % (
            rc, cli.exit_meaning(rc), (err or out).strip()), **result)
    result['msg'] = summary
    module.exit_json(**result)


if __name__ == '__main__':
    main()
