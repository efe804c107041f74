# Tests of the collection's reading of setup-cli: exit statuses, the transcript's files, the
# plan's lines and Server.ini's keys. Run by scripts/test-ansible.sh:
#   PYTHONPATH=ansible python3 -m unittest discover -s ansible/tests
import os
import tempfile
import unittest

from ansible_collections.quenda.palix.plugins.module_utils import setup_cli as cli


class ExitStatus(unittest.TestCase):
    def test_statuses(self):
        cases = [
            # rc, the run's own status, transcript complete, meaning
            (0, 0, True, 'installed'),
            (3, 3, True, 'a failure stopped the run'),
            (16, 0, False, 'installed, the transcript is incomplete'),
            (19, 3, False, 'a failure stopped the run, the transcript is incomplete'),
            (5, 5, True, 'partly installed'),
            (20, 4, False, 'not installed, the transcript is incomplete'),
            (22, 22, True, 'unknown exit status'),
            (64, 64, True, 'bad usage'),
            (143, 143, True, 'ended by signal 15'),
        ]
        for rc, status, complete, meaning in cases:
            self.assertEqual(cli.split_status(rc), (status, complete), rc)
            self.assertEqual(cli.exit_meaning(rc), meaning, rc)


class Transcript(unittest.TestCase):
    def test_files_are_paired_with_the_plan_in_order(self):
        items = [
            {'action': 'create', 'source': '/m/A.DLL', 'target': '/i/A.DLL'},
            {'action': 'skip', 'source': '/m/B.DLL', 'target': ''},
            {'action': 'replace', 'source': '/m/A.DLL', 'target': '/i/32Bit/A.DLL'},
        ]
        events = [
            {'event': 'file', 'text': 'Kopiere Datei /m/A.DLL'},
            {'event': 'gauge', 'value': 50},
            {'event': 'file', 'text': 'Kopiere Datei /m/A.DLL'},  # the same copy named again
            {'event': 'status', 'text': 'anything'},
            {'event': 'file', 'text': 'Kopiere Datei /m/C.DLL'},  # not in the plan
            # The copy table's spelling of a name the plan found in other case on the medium.
            {'event': 'file', 'text': 'Kopiere Datei /m/a.dll'},
        ]
        self.assertEqual(cli.installed_files(events, items), [
            {'source': '/m/A.DLL', 'target': '/i/A.DLL'},
            {'source': '/m/C.DLL', 'target': None},
            {'source': '/m/a.dll', 'target': '/i/32Bit/A.DLL'},
        ])

    def test_the_installers_message(self):
        boxes = [{'event': 'message', 'kind': 'information', 'text': 'beendet', 'answer': 'OK'},
                 {'event': 'message', 'kind': 'confirmation', 'text': 'Abbrechen?', 'answer': 'Yes'},
                 {'event': 'message', 'kind': 'error', 'text': 'Fehler\rZeile 2', 'answer': 'OK'}]
        cases = [
            (boxes, '', 'Fehler\nZeile 2'),
            (boxes[:2], '', 'Abbrechen?'),
            (boxes[:1], 'setup-cli: first\nsetup-cli: last\n', 'setup-cli: last'),
        ]
        for events, stderr, expected in cases:
            self.assertEqual(cli.installer_message(3, events, stderr), expected, events)

    def test_a_line_cut_short_is_skipped(self):
        with tempfile.NamedTemporaryFile('wb', delete=False) as stream:
            stream.write(b'{"event":"end"}\n{"event":"fi')
        try:
            self.assertEqual(cli.read_transcript(stream.name), [{'event': 'end'}])
        finally:
            os.unlink(stream.name)


class Verify(unittest.TestCase):
    def test_summary(self):
        events = [
            {'event': 'verify', 'line': 2, 'action': 'replace', 'source': '/m/A',
             'target': '/i/A', 'state': 'installed'},
            {'event': 'caption', 'text': 'anything'},
            {'event': 'verify', 'line': 0, 'action': 'append', 'source': '',
             'target': '/i/LOG/Historie', 'state': 'missing', 'text': 'Anpassung von 5.2'},
            {'event': 'verify', 'line': 9, 'action': 'stop', 'source': '/m/X', 'target': '',
             'state': 'not-reached', 'reason': 'fehlt'},
        ]
        targets = cli.verified_targets(events)
        self.assertEqual([t['state'] for t in targets], ['installed', 'missing', 'not-reached'])
        self.assertEqual(cli.verify_summary(targets),
                         '1 of 3 files hold the update: /i/LOG/Historie missing, /m/X not-reached')
        self.assertEqual(cli.verify_summary(targets[:1]), '1 of 1 files hold the update')


class Plan(unittest.TestCase):
    def test_lines(self):
        cases = [
            ({'line': 4, 'action': 'replace', 'source': '/m/X', 'target': '/i/X', 'reason': ''},
             '    4  replace  /m/X -> /i/X'),
            ({'line': 6, 'action': 'skip', 'source': '/m/Y', 'target': '', 'reason': 'Root16'},
             '    6  skip     /m/Y  (Root16)'),
            ({'line': 0, 'action': 'write', 'source': '', 'target': '/i/Server.ini', 'reason': '',
              'section': 'Installation', 'key': 'Clientlevel', 'old': None, 'new': '05'},
             '    -  write    /i/Server.ini [Installation] Clientlevel: (fehlt) -> "05"'),
            ({'line': 0, 'action': 'start', 'source': '', 'target': '/i/Z.exe', 'reason': '',
              'args': ['-x', 'Q'], 'cwd': '/i'},
             '    -  start    /i/Z.exe -x Q  (in /i)'),
        ]
        for item, expected in cases:
            self.assertEqual(cli.plan_line(item), expected, item)

    def test_changes(self):
        cases = [
            ([], False),
            ([{'action': 'skip'}, {'action': 'stop'}, {'action': 'medium'}], False),
            ([{'action': 'skip'}, {'action': 'append'}], True),
        ]
        for items, changes in cases:
            self.assertEqual(cli.plan_changes(items), changes, items)


class ServerIni(unittest.TestCase):
    def test_values(self):
        folder = tempfile.mkdtemp()
        path = os.path.join(folder, 'Server.ini')
        with open(path, 'wb') as stream:
            stream.write('; Kommentar\r\n[Server]\r\nPfad=F:\\PALIX\r\n[Installation]\r\n'
                         'Clientlevel=05\r\nBenutzer=M\xfcller\r\n\x1a'.encode('cp1252'))
        cases = [
            ('Installation', 'Clientlevel', '05'),
            ('installation', 'CLIENTLEVEL', '05'),
            ('Installation', 'Benutzer', 'M\u00fcller'),
            ('Server', 'Clientlevel', None),
            ('Installation', 'Pfad', None),
        ]
        try:
            for section, key, value in cases:
                self.assertEqual(cli.ini_value(path, section, key), value, (section, key))
            self.assertIsNone(cli.ini_value(os.path.join(folder, 'missing.ini'), 'A', 'B'))
            writes = cli.server_ini_writes([
                {'action': 'write', 'target': path, 'section': 'Installation',
                 'key': 'Clientlevel', 'old': '04', 'new': '05'},
                {'action': 'write', 'target': path, 'section': 'Installation',
                 'key': 'Installations-Datum', 'old': None, 'new': '12/16/26'},
                {'action': 'append', 'target': path},
            ])
            self.assertEqual([w['key'] for w in writes], ['Clientlevel'])
        finally:
            os.unlink(path)
            os.rmdir(folder)


if __name__ == '__main__':
    unittest.main()


class Records(unittest.TestCase):
    def test_only_a_regular_file_in_a_trusted_folder_is_a_record(self):
        import signal
        with tempfile.TemporaryDirectory() as state:
            os.chmod(state, 0o755)
            self.assertIsNone(cli.untrusted_folder(state))
            self.assertIsNone(cli.untrusted_folder(os.path.join(state, 'not-yet')))
            cli.write_record(state, '/inst', {'digest': 'd'})
            self.assertEqual(cli.read_record(state, '/inst'), {'digest': 'd'})
            # A FIFO planted where a record goes is neither waited for nor read (the alarm
            # ends a read that would wait for a writer), nor is a link followed.
            path = cli.record_path(state, '/other')
            os.mkfifo(path)
            signal.alarm(5)
            try:
                self.assertIsNone(cli.read_record(state, '/other'))
            finally:
                signal.alarm(0)
            os.unlink(path)
            os.symlink(cli.record_path(state, '/inst'), path)
            self.assertIsNone(cli.read_record(state, '/other'))
            os.chmod(state, 0o1777)
            self.assertIn('may be written by every account', cli.untrusted_folder(state))
