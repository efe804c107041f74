#!/usr/bin/env bash
# Runs what README shows of setup-cli against the program itself: the usage block must be the
# one --help prints, the medium check's example what --check prints, and the jq recipes of "Reading a transcript with jq" run as they stand on
# the transcripts of a plan and a run from a medium whose names differ in case from its table.
# Usage: readme_examples_test.sh SETUP_CLI README
set -euo pipefail
cli=$1
readme=$2
command -v jq >/dev/null || { echo "jq is missing: scripts/install-deps.sh installs it" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# The indented block right after the heading `heading`, without its indentation.
block_after() {
  awk -v heading="$1" '
    $0 == heading { inside = 1; next }
    inside && /^#/ { exit }
    inside && /^    / { print substr($0, 5); seen = 1; next }
    inside && seen && /^$/ { print ""; next }
    inside && seen { exit }' "$readme"
}

# The usage.
readme_usage=$(block_after "## setup-cli")
cli_usage=$("$cli" --help | sed -n '1,/setup-cli --help | --version/p')
[[ "$readme_usage" == "$cli_usage" ]] ||
  fail "README's usage is not what --help prints: $(diff <(echo "$readme_usage") <(echo "$cli_usage"))"

# The medium check as README shows it, on a medium made to hold what its findings say.
readme_check=$(awk '$0 == "    $ setup-cli --check --medium cd" { inside = 1; next }
                    inside && /^    / { print substr($0, 5); next }
                    inside { exit }' "$readme")
[[ -n $readme_check ]] || fail "README shows no medium check"
mkdir -p "$work/check/cd"
printf '[Info]\r\nRelease=5\r\nPatch=2\r\nUnix=ja\r\n' >"$work/check/cd/Patch.Ini"
printf 'LIESMICH.TXT\r\nMASKE.DAT\r\nPROG\\KERN.DLL\r\n%-40sFORMS\r\nhilfe.txt\r\n' DRUCK.DLL \
  >"$work/check/cd/Update.tab"
for file in LIESMICH.TXT MASKE.DAT DRUCK.DLL HILFE.TXT; do echo x >"$work/check/cd/$file"; done
status=0
cli_check=$(cd "$work/check" && "$cli" --check --medium cd) || status=$?
[[ $status == 1 ]] || fail "a medium check with an error exits $status, not 1"
[[ "$readme_check" == "$cli_check" ]] ||
  fail "README's medium check is not what setup-cli prints: $(diff <(echo "$readme_check") <(echo "$cli_check"))"

# A Unix workstation update whose medium spells its names in small letters, one with an umlaut
# (Windows-1252 in the table, UTF-8 on the medium), while the table spells them in capitals.
medium=$work/medium
mkdir -p "$medium/forms"
printf '[Info]\r\nUnix=Ja\r\n' >"$medium/Patch.Ini"
printf 'LIESMICH.TXT\r\n%-39sFORMS\r\nFORMS\\MASKE.DAT\r\n\xc4NDERN.TXT\r\n' MASKE.DAT >"$medium/Update.tab"
echo liesmich >"$medium/liesmich.txt"
echo maske >"$medium/maske.dat"
echo maske >"$medium/forms/maske.dat"
echo ändern >"$medium/ändern.txt"
recipes=$(block_after "### Reading a transcript with jq")
[[ $recipes == *'diff planned copied && echo "as planned"'* ]] || fail "README has no recipe 'as planned'"

# Runs the recipes on a plan and on a run into a fresh installation; the run's further options
# are the arguments. Prints what the recipes print.
recipes_after_run() {
  local dir=$work/$1
  shift
  mkdir -p "$dir/inst"
  echo z >"$dir/inst/zozazu.exe"
  # A folder where the run would install a file, so that its copy fails; a file where it
  # would make a folder, so that the entry fails before its copy starts.
  [[ -z ${in_the_way-} ]] || mkdir -p "$dir/inst/$in_the_way"
  [[ -z ${file_in_the_way-} ]] || echo x >"$dir/inst/$file_in_the_way"
  (cd "$dir" &&
    "$cli" --medium "$medium" --transcript plan.jsonl --plan inst >/dev/null 2>&1 &&
    { "$cli" --medium "$medium" --transcript run.jsonl "$@" inst <<<"j" >/dev/null 2>&1 || true; } &&
    bash -euo pipefail -c "$recipes")
}

# The run does what the plan says.
out=$(recipes_after_run whole) || fail "a recipe failed: $out"
[[ $(wc -l <"$work/whole/planned") == 4 ]] || fail "not every file is planned: $(cat "$work/whole/planned")"
[[ $out == *"as planned"* ]] || fail "a run as planned is not 'as planned': $out"
[[ $out == *"information: Unix-Workstation Installation beendet! -> OK"* ]] ||
  fail "the message boxes are not listed: $out"

# A run cancelled during its first file does not.
out=$(recipes_after_run cancelled --cancel-at 1) || fail "a recipe failed: $out"
[[ $out != *"as planned"* ]] || fail "a cancelled run counts as planned: $out"

# A copy that the plan sees failing (a folder stands where the file goes) starts in the run,
# fails and ends it where the plan ends: that is as planned, and the failed copy is no copy.
out=$(in_the_way=FORMS/MASKE.DAT recipes_after_run failing) || fail "a recipe failed: $out"
[[ $(cat "$work/failing/copied") == */medium/liesmich.txt ]] ||
  fail "a failed copy counts as copied: $(cat "$work/failing/copied")"
[[ $out == *"as planned"* ]] || fail "a run that fails where its plan stops is not 'as planned': $out"

# An entry that fails before its copy starts (its folder cannot be made) reports the failed copy
# by its name: the copy before it still counts.
out=$(file_in_the_way=FORMS recipes_after_run no_folder) || fail "a recipe failed: $out"
[[ $(cat "$work/no_folder/copied") == */medium/liesmich.txt ]] ||
  fail "a copy before an entry that failed does not count: $(cat "$work/no_folder/copied")"
[[ $out == *"as planned"* ]] || fail "a run that fails where its plan stops is not 'as planned': $out"

exit $failed
