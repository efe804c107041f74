// The command line of setup-cli (the usage text below lists every form).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace setup::cli {

// What setup-cli is asked to do.
enum class Command {
  Run,      // run the update into TARGETDIR
  Info,     // show the information boxes of Hilfe
  Plan,     // show what the update would do to TARGETDIR; change nothing
  Check,    // check the medium; change nothing
  Restore,  // undo the update recorded by a backup
  Verify,   // tell whether TARGETDIR holds the update of the medium; change nothing
  Help,     // print the usage
  Version,  // print the program's name and version
};

struct Options {
  Command command = Command::Run;
  // The disks of the medium in order; the first is SourceDir. Empty: the executable's directory.
  std::vector<std::string> media;
  std::optional<std::string> transcript;  // JSON Lines file, "-" for standard output
  int cancel_at = 0;  // press Abbrechen during this delivery of pending messages (0: never)
  int close_at = 0;   // close the progress window during this delivery (0: never)
  std::optional<std::string> backup;  // Run: record what undoes each change in this folder
  bool all_or_nothing = false;        // Run: a run that does not finish is put back
  std::string restore_dir;            // Restore: the backup folder
  std::string target_dir;             // TARGETDIR as given (Run, Plan, Restore, Verify)
};

inline constexpr char kUsage[] =
    "Aufruf: setup-cli [--medium VERZEICHNIS]... [--transcript DATEI]\n"
    "                  [--cancel-at N | --close-at N] [--backup VERZEICHNIS]\n"
    "                  [--all-or-nothing] ZIELVERZEICHNIS\n"
    "        setup-cli [--medium VERZEICHNIS]... [--transcript DATEI] --plan ZIELVERZEICHNIS\n"
    "        setup-cli [--medium VERZEICHNIS]... [--transcript DATEI] --verify ZIELVERZEICHNIS\n"
    "        setup-cli [--medium VERZEICHNIS]... [--transcript DATEI] --check\n"
    "        setup-cli [--medium VERZEICHNIS] --info\n"
    "        setup-cli [--transcript DATEI] --restore SICHERUNG ZIELVERZEICHNIS\n"
    "        setup-cli --help | --version\n";

// What --help prints after the usage: what each option does, how questions are answered, and
// the exit statuses (cli/exit_status.h).
inline constexpr char kOptionsHelp[] =
    "\n"
    "Bringt das Update vom Medium in die Installation ZIELVERZEICHNIS.\n"
    "\n"
    "  --medium VERZEICHNIS  eine Diskette des Mediums (sonst das Verzeichnis von setup-cli);\n"
    "                        mehrmals angegeben: die Disketten eines Satzes in ihrer Folge\n"
    "  --transcript DATEI    jedes Ereignis als JSON-Zeile in DATEI (- für die Standardausgabe)\n"
    "  --cancel-at N         beim N-ten Zustellen der Meldungen Abbrechen drücken\n"
    "  --close-at N          beim N-ten Zustellen der Meldungen das Fortschrittsfenster "
    "schließen\n"
    "  --backup VERZEICHNIS  vor jeder Änderung festhalten, was sie rückgängig macht\n"
    "  --all-or-nothing      ganz oder gar nicht: ein Update, das nicht zu Ende kommt, setzt\n"
    "                        die Installation zurück (wie AllesOderNichts=Ja in Patch.Ini)\n"
    "  --plan                zeigen, was das Update täte; nichts wird geändert\n"
    "  --verify              prüfen, ob die Installation das Update des Mediums enthält;\n"
    "                        nichts wird geändert\n"
    "  --check               das Medium prüfen; nichts wird geändert\n"
    "  --info                die Informationen der Hilfe zeigen\n"
    "  --restore SICHERUNG   die Installation auf den Stand vor dem Update zurücksetzen;\n"
    "                        was die gestarteten Folgeprogramme selbst geändert haben, gehört\n"
    "                        nicht zur Sicherung\n"
    "  --help                diese Hilfe\n"
    "  --version             die Version\n"
    "\n"
    "Fragen werden mit einer Zeile der Standardeingabe beantwortet (j, J, y, Y: Ja; sonst Nein;\n"
    "Ende der Eingabe: Ja, denn jede Frage fragt, ob abgebrochen werden soll). Eine Zeile über\n"
    "4 KiB gilt als Ende der Eingabe.\n"
    "\n"
    "Rückgabewert: 0 installiert (oder --info, --plan, --check ohne Fehler, --restore),\n"
    "1 Ziel abgelehnt (oder --check fand Fehler), 2 abgebrochen, 3 ein Fehler beendete den Lauf\n"
    "(oder --restore fand einen Konflikt), 64 falscher Aufruf, 128+N nach Signal N;\n"
    "--verify: 0 installiert, 1 Ziel abgelehnt, 4 nicht installiert, 5 zum Teil installiert;\n"
    "16 bis 21 wie 0 bis 5, doch das Protokoll (--transcript) ist unvollständig.\n";

// Parses the arguments after the program name. Returns the options, or a text that says what
// is wrong with them.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

}  // namespace setup::cli
