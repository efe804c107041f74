#!/usr/bin/env bash
# Lays out a sample update medium and a sample server installation under DIR (default
# build/sample), replacing what was there:
#   DIR/medium        Patch.Ini, Update.tab and the files of the update
#   DIR/installation  a server installation with Server.ini, its history, and stand-ins for
#                     the product's follow-up programs that log how they were started
set -euo pipefail
dir=${1:-build/sample}
rm -rf "$dir"
medium=$dir/medium
inst=$dir/installation
mkdir -p "$medium/PROG" "$inst/LOG" "$inst/32Bit" "$inst/Reports" "$inst/FORMS"

# Text files of the medium and installation are Windows files: CR LF line ends.
crlf() { sed 's/$/\r/'; }
# A copy-table line: name in columns 1-39, directory from 40, target name from 100.
line() { printf '%-39s%-60s%s' "$1" "${2-}" "${3-}" | sed 's/ *$//'; echo; }
# A file of N bytes, so that the progress shows.
data() { head -c "$2" /dev/urandom >"$1"; }

crlf >"$medium/Patch.Ini" <<'INI'
[Info]
Release=5
Patch=2
Datum=5.10
Text=Wartungsupdate Dezember
Titel=Update
QM80UPD=Ja
KVMODUL=Ja
APPL=AN
DB=Nein
Unix=Nein
KS=Nein
CR=Ja
OEM=Quenda
Client=Ja
INI

{
  echo "; Beispiel-Update: alle Arten von Einträgen"
  line "LIESMICH.TXT"
  line "PROG\\KERN.DLL"
  line "MASKE.DAT" "FORMS"
  line "DRUCK32.DLL" "Root32" "DRUCK.DLL"
  line "DRUCK16.DLL" "Root16" "DRUCK.DLL"
  line "ORAZUGR.DLL" "Oracle" "ZUGRIFF.DLL"
  line "SQLZUGR.DLL" "SQL" "ZUGRIFF.DLL"
} | crlf >"$medium/Update.tab"

printf 'Beispiel-Update 5.2\r\n' >"$medium/LIESMICH.TXT"
data "$medium/PROG/KERN.DLL" 300000
data "$medium/MASKE.DAT" 40000
data "$medium/DRUCK32.DLL" 120000
data "$medium/DRUCK16.DLL" 60000
data "$medium/ORAZUGR.DLL" 80000
data "$medium/SQLZUGR.DLL" 80000

crlf >"$inst/Server.ini" <<'INI'
; Einstellungen der Installation
[Server]
Pfad=F:\PALIX

[Installation]
PALIX-VERSION=32-Bit
CD-VERSION=5.10.01
Clientlevel=04
INI
printf 'Anpassung von 5.1 Erstinstallation am 01.10.2026\r\n\x1a' >"$inst/LOG/Historie"
printf 'alte Maske\r\n' >"$inst/MASKE.DAT"
printf 'Oracle-Zugriff\r\n' >"$inst/32Bit/ORAKX.DLL"

# Stand-ins for the product's runtime and report unpacker.
for program in "$inst/ZEXEC32.exe" "$inst/Reports/Reports.exe"; do
  cat >"$program" <<'SH'
#!/bin/sh
log="$(dirname "$0")/started.log"
printf '%s in %s:' "$(basename "$0")" "$(pwd)" >>"$log"
for arg in "$@"; do printf ' %s' "$arg" >>"$log"; done
echo >>"$log"
SH
  chmod +x "$program"
done
echo "Sample medium:       $medium"
echo "Sample installation: $inst"
