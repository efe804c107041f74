# -*- coding: utf-8 -*-
# The options that the modules running setup-cli on an installation share.
from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    # The installation and the module's records of it (quenda.palix.update, quenda.palix.restore).
    DOCUMENTATION = r'''
options:
  target:
    description: The installation folder on the host.
    type: path
    required: true
  state_dir:
    description:
      - Where M(quenda.palix.update) keeps its record of the update installed into each
        installation. An account without root needs a folder it may write.
    type: path
    default: /var/lib/palix-update
'''
