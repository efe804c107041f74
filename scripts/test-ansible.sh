#!/usr/bin/env bash
# Tests the Ansible collection (ansible/) with the real ansible-playbook and the setup-cli of
# BUILD_DIR, on a medium made of the sample by scripts/make-medium.sh, after the unit tests of
# the modules' shared code (ansible/tests). Each scenario of the playbook gets a
# fleet of four installations on this machine (ansible_connection=local, one installation,
# medium folder, backup folder and record folder per inventory host):
#  - wrong module parameters give Ansible's own error (a backup folder in use, the module's; a
#    folder that is no installation, the installer's), and ansible-doc renders each module;
#  - a medium with errors stops the rollout before it reaches any host;
#  - check mode changes nothing on any host and reports which hosts would change;
#  - a restore refuses and names a file changed since the update, and otherwise puts the
#    installation back and drops the record of the update;
#  - a rollout updates every host, and a second one reports every host unchanged and runs
#    nothing;
#  - a host whose history file is read-only fails and is restored to exactly its former tree,
#    while the others are updated, also in the batch after it when the failure limit allows;
#  - quenda.palix.update puts back an update that does not finish (all_or_nothing, its default)
#    and reports the put-back, and leaves what was copied with all_or_nothing=false;
#  - a failing health command on the first batch stops the rollout there (failure limit 0), and
#    the summary gives its exit status and standard error;
#  - a host updated by hand with setup-cli is found installed and left alone, and a second
#    rollout changes nothing anywhere (the recap's changed=0) and sends no medium;
#  - --limit runs the rollout on the hosts it names;
#  - check mode names a host whose update would fail, restores nothing, and goes on as the real
#    run would;
#  - an unreachable host is named in the summary and counted against the failure limit, alone
#    in its batch or not, and the medium's archive leaves the controller either way;
#  - an account without root is told which folders to give the module, instead of a traceback;
#  - ansible-lint finds nothing, the tests of ansible-test sanity that run offline pass, and
#    the tarball of ansible-galaxy collection build installs a collection whose playbook runs;
#  - over a real sshd of the test's own: a rollout with a restored host, --limit, an unreachable
#    host, and an account without root (skipped with a message without root or sshd).
set -euo pipefail
build=$(cd "${1:?usage: test-ansible.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-ansible-test-XXXXXX")
# The test's sshd and its account, once started and made (see "over a real sshd" below).
sshd_pid=
ssh_user=
cleanup() {
  if [[ -n $sshd_pid ]]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
  if [[ -n $ssh_user ]]; then userdel "$ssh_user" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
command -v ansible-playbook >/dev/null || { echo "FAIL: ansible-playbook is not installed" >&2; exit 1; }

export ANSIBLE_COLLECTIONS_PATH=$root/ansible
printf '[defaults]\n' >"$work/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=$work/ansible-remote
export ANSIBLE_HOME=$work/ansible-home ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
export ANSIBLE_DEPRECATION_WARNINGS=0 ANSIBLE_LOCALHOST_WARNING=0
playbook=$root/ansible/playbooks/rollout.yml
hosts=(h1 h2 h3 h4)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Every path below DIR with its type, permission bits, link target and, for files, SHA-256.
snapshot() {
  (
    cd "$1"
    find . -printf '%p %y %m %l\n' | LC_ALL=C sort
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
  )
}

# A fleet of four fresh installations of the sample, and its inventory, below $work/NAME.
fleet() {
  local name=$1 host
  mkdir -p "$work/$name"
  {
    echo "[palix]"
    for host in "${hosts[@]}"; do
      cp -a "$work/sample/installation" "$work/$name/$host-installation"
      echo "$host palix_target=$work/$name/$host-installation" \
        "palix_host_medium=$work/$name/$host-medium palix_backup_root=$work/$name/$host-backups" \
        "palix_state_dir=$work/$name/$host-state"
    done
    echo "[palix:vars]"
    echo "ansible_connection=local"
  } >"$work/$name/hosts.ini"
}

# Runs the rollout on fleet NAME with the further arguments; its output goes to
# $work/NAME/LOG.log, the summary to $work/NAME/LOG.summary, its exit status to $status.
rollout() {
  local name=$1 log=$2
  shift 2
  status=0
  (cd "$work" && ansible-playbook -i "$work/$name/hosts.ini" "$playbook" \
    -e "palix_medium=$work/medium" -e "palix_summary_file=$work/$name/$log.summary" "$@") \
    >"$work/$name/$log.log" 2>&1 || status=$?
  [[ -f $work/$name/$log.summary ]] || { cat "$work/$name/$log.log" >&2; fail "$name/$log: no summary"; }
}

# Fails unless the summary of fleet NAME, run LOG, gives each host the outcome expected
# ("h1=updated h2=unchanged ..."), and the run ended with the expected exit status.
expect_summary() {
  local name=$1 log=$2 expected_status=$3 pair host outcome
  shift 3
  for pair in "$@"; do
    host=${pair%%=*} outcome=${pair#*=}
    grep -q "^$host: $outcome (" "$work/$name/$log.summary" || {
      cat "$work/$name/$log.log" >&2
      fail "$name/$log: $host is not '$outcome'"
    }
  done
  [[ $status == "$expected_status" ]] || {
    cat "$work/$name/$log.log" >&2
    fail "$name/$log: exit status $status, expected $expected_status"
  }
}

# Fails unless the installation of HOST in fleet NAME holds the update.
expect_updated() {
  local inst=$work/$1/$2-installation
  cmp -s "$work/medium/PROG/KERN.DLL" "$inst/PROG/KERN.DLL" &&
    cmp -s "$work/medium/MASKE.DAT" "$inst/FORMS/MASKE.DAT" &&
    grep -q $'^Clientlevel=05\r$' "$inst/Server.ini" || fail "$1: $2 does not hold the update"
  [[ -n $(ls -A "$work/$1/$2-state" 2>/dev/null) ]] || fail "$1: $2 has no record of its update"
}

echo "== the modules' reading of setup-cli (unit tests)"
PYTHONPATH=$root/ansible python3 -m unittest discover -s "$root/ansible/tests" ||
  fail "the unit tests of the collection"

"$root/scripts/make-sample.sh" "$work/sample" >/dev/null
SETUP_BUILD_DIR=$build "$root/scripts/make-medium.sh" "$work/sample/medium" "$work/medium" >/dev/null

echo "== wrong parameters give Ansible's error, or the module's, and change nothing"
fleet params
before=$(snapshot "$work/params/h1-installation")
inst=$work/params/h1-installation
mkdir -m 777 "$work/params/open-state"
while IFS='|' read -r module args expected; do
  status=0
  (cd "$work" && ansible h1 -i "$work/params/hosts.ini" -m "quenda.palix.$module" -a "$args") \
    >"$work/params/out.log" 2>&1 || status=$?
  ((status != 0)) && grep -qF -- "$expected" "$work/params/out.log" ||
    { cat "$work/params/out.log" >&2; fail "$module $args: not '$expected'"; }
done <<EOF
update|target=$inst medium=$work/medium bogus=1|Unsupported parameters for (quenda.palix.update) module: bogus
update|medium=$work/medium|missing required arguments: target
update|target=$inst medium=$work/medium backup=perhaps|The value 'perhaps' is not a valid boolean
update|{"target": "$inst", "medium": "$work/medium", "answers": {"a": 1}}|argument 'answers' is of type <class 'dict'> and we were unable to convert to list
restore|target=$inst backup_dir=$work/nothing|one of the following is required: setup_cli, medium
check|medium=$work/medium setup_cli=$work/medium/setup-cli extra=1|Unsupported parameters for (quenda.palix.check) module: extra
update|target=$inst medium=$work/medium backup_dir=$work/sample|the backup folder $work/sample is not empty
update|target=$work/sample medium=$work/medium backup_root=$work/params/refused|setup-cli exit status 1 (the target was refused): An der angegebenen Position wurde keine Quenda-Installation gefunden
update|target=--help medium=$work/medium backup_root=$work/params/refused|setup-cli exit status 1 (the target was refused)
update|target=$inst medium=$work/medium state_dir=$work/params/open-state|state_dir: $work/params/open-state may be written by every account
restore|target=$inst backup_dir=$work/nothing medium=$work/medium state_dir=$work/params/open-state|state_dir: $work/params/open-state may be written by every account
EOF
[[ ! -e $work/params/refused ]] || fail "a refused target got a backup folder"
[[ $(snapshot "$inst") == "$before" ]] || fail "a refused module call changed the installation"

echo "== a medium with errors stops the rollout on the controller, before any host"
cp -a "$work/medium" "$work/broken-medium"
rm "$work/broken-medium/MASKE.DAT"
status=0
(cd "$work" && ansible-playbook -i "$work/params/hosts.ini" "$playbook" -e "palix_medium=$work/broken-medium") \
  >"$work/params/broken.log" 2>&1 || status=$?
((status != 0)) && grep -qF 'Update.tab:4: error: ' "$work/params/broken.log" ||
  { cat "$work/params/broken.log" >&2; fail "the rollout did not stop on the medium's error"; }
for host in "${hosts[@]}"; do
  [[ ! -e $work/params/$host-medium ]] || fail "the rollout of a broken medium reached $host"
done
[[ $(snapshot "$inst") == "$before" ]] || fail "the rollout of a broken medium changed h1"

echo "== ansible-doc renders each module"
for pair in update:force update:answers restore:backup_dir check:medium; do
  module=${pair%%:*} option=${pair#*:}
  doc=$(ansible-doc "quenda.palix.$module" 2>&1) || { echo "$doc" >&2; fail "ansible-doc $module"; }
  for part in "quenda.palix.$module" "$option" EXAMPLES "RETURN VALUES"; do
    grep -qF -- "$part" <<<"$doc" || { echo "$doc" >&2; fail "ansible-doc $module lacks '$part'"; }
  done
done

echo "== check mode changes nothing and names the hosts that would change"
fleet check
# h4 is updated beforehand by the module alone; a second call and a check-mode call are ok.
h4_original=$(snapshot "$work/check/h4-installation")
adhoc=(ansible h4 -i "$work/check/hosts.ini" -m quenda.palix.update -a
  "target={{ palix_target }} medium=$work/medium state_dir={{ palix_state_dir }} backup_root={{ palix_backup_root }}")
(cd "$work" && "${adhoc[@]}") >"$work/check/adhoc1.log" 2>&1 || { cat "$work/check/adhoc1.log" >&2; fail "ad-hoc update of h4"; }
grep -q '^h4 | CHANGED' "$work/check/adhoc1.log" || fail "the first update of h4 did not change it"
after_first=$(snapshot "$work/check/h4-installation")
for mode in "" --check; do
  (cd "$work" && "${adhoc[@]}" $mode) >"$work/check/adhoc2.log" 2>&1 || { cat "$work/check/adhoc2.log" >&2; fail "ad-hoc update of h4 again"; }
  grep -q '^h4 | SUCCESS' "$work/check/adhoc2.log" || { cat "$work/check/adhoc2.log" >&2; fail "the same medium again ($mode) was not ok"; }
done
[[ $(snapshot "$work/check/h4-installation") == "$after_first" ]] || fail "the same medium again changed h4"
declare -A trees=()
for host in "${hosts[@]}"; do trees[$host]=$(snapshot "$work/check/$host-installation"); done
rollout check run --check --diff
expect_summary check run 0 "h1=would change" "h2=would change" "h3=would change" h4=unchanged
for host in "${hosts[@]}"; do
  [[ $(snapshot "$work/check/$host-installation") == "${trees[$host]}" ]] || fail "check mode changed $host"
done
for host in h1 h2 h3; do
  [[ -z $(ls -A "$work/check/$host-state" 2>/dev/null) ]] || fail "check mode left a record on $host"
  [[ ! -e $work/check/$host-backups ]] || fail "check mode made a backup on $host"
done
grep -qF "create   $work/check/h2-medium/MASKE.DAT -> $work/check/h2-installation/FORMS/MASKE.DAT" \
  "$work/check/run.log" || { cat "$work/check/run.log" >&2; fail "check mode showed no plan as its diff"; }

echo "== a restore by hand refuses a changed file, then puts h4 back and forgets its update"
backup=$(ls -d "$work/check/h4-backups"/*/*)
restore=(ansible h4 -i "$work/check/hosts.ini" -m quenda.palix.restore -a
  "target={{ palix_target }} backup_dir=$backup medium=$work/medium state_dir={{ palix_state_dir }}")
cp -p "$work/check/h4-installation/LIESMICH.TXT" "$work/check/LIESMICH.TXT"
echo "changed by hand" >>"$work/check/h4-installation/LIESMICH.TXT"
changed=$(snapshot "$work/check/h4-installation")
status=0
(cd "$work" && "${restore[@]}") >"$work/check/restore1.log" 2>&1 || status=$?
((status != 0)) && grep -qF '"Konflikt: LIESMICH.TXT wurde nach dem Update ge' "$work/check/restore1.log" ||
  { cat "$work/check/restore1.log" >&2; fail "the restore did not refuse the changed LIESMICH.TXT"; }
[[ $(snapshot "$work/check/h4-installation") == "$changed" ]] || fail "the refused restore changed h4"
[[ -n $(ls -A "$work/check/h4-state") ]] || fail "the refused restore dropped h4's record"
cp -p "$work/check/LIESMICH.TXT" "$work/check/h4-installation/LIESMICH.TXT"
(cd "$work" && "${restore[@]}") >"$work/check/restore2.log" 2>&1 ||
  { cat "$work/check/restore2.log" >&2; fail "the restore of h4"; }
grep -q '^h4 | CHANGED' "$work/check/restore2.log" || fail "the restore of h4 changed nothing"
# The follow-up programs of the update left their log; that is theirs, not the update's.
[[ $(snapshot "$work/check/h4-installation" | grep -v started.log) == \
  "$(grep -v started.log <<<"$h4_original")" ]] || fail "h4 was not restored"
[[ -z $(ls -A "$work/check/h4-state") ]] || fail "h4 keeps the record of an update it no longer holds"

echo "== a rollout updates every host; a second one finds each unchanged and runs nothing"
fleet twice
rollout twice first
expect_summary twice first 0 h1=updated h2=updated h3=updated h4=updated
for host in "${hosts[@]}"; do expect_updated twice "$host"; done
for host in "${hosts[@]}"; do trees[$host]=$(snapshot "$work/twice/$host-installation"); done
rollout twice second
expect_summary twice second 0 h1=unchanged h2=unchanged h3=unchanged h4=unchanged
for host in "${hosts[@]}"; do
  # The follow-up programs log each start in the installation, so a run would show here.
  [[ $(snapshot "$work/twice/$host-installation") == "${trees[$host]}" ]] || fail "the second rollout changed $host"
  [[ $(ls "$work/twice/$host-backups"/*/ | wc -l) == 1 ]] || fail "the second rollout made a backup on $host"
done

echo "== a host whose history is read-only is restored; the others are updated"
fleet readonly
chmod 0444 "$work/readonly/h3-installation/LOG/Historie"
h3_before=$(snapshot "$work/readonly/h3-installation")
# Batches h1, then h2 and h3, then h4: h3's failure is half of its batch, within the limit of
# 50%, so h4 is still updated.
rollout readonly run -e palix_batch=2 -e palix_max_fail_percentage=50
expect_summary readonly run 2 h1=updated h2=updated h3=restored h4=updated
[[ $(snapshot "$work/readonly/h3-installation") == "$h3_before" ]] || {
  diff <(echo "$h3_before") <(snapshot "$work/readonly/h3-installation") >&2
  fail "h3 was not restored to its former tree"
}
[[ -z $(ls -A "$work/readonly/h3-state" 2>/dev/null) ]] || fail "h3 keeps a record of an update it does not hold"
for host in h1 h2 h4; do expect_updated readonly "$host"; done
grep -q "^h3: restored (Install the update: setup-cli exit status 3 (a failure stopped the run): .*LOG/Historie" \
  "$work/readonly/run.summary" || fail "h3's summary does not give the installer's message"

echo "== an update that does not finish is put back by the installer, and the module says so"
fleet whole
for pair in h1:true h2:false; do
  host=${pair%%:*} whole=${pair#*:}
  inst=$work/whole/$host-installation
  chmod 0444 "$inst/LOG/Historie"
  before=$(snapshot "$inst")
  status=0
  (cd "$work" && ansible "$host" -i "$work/whole/hosts.ini" -m quenda.palix.update -a \
    "target=$inst medium=$work/medium all_or_nothing=$whole backup_root=$work/whole/$host-backups state_dir=$work/whole/$host-state") \
    >"$work/whole/$host.log" 2>&1 || status=$?
  ((status != 0)) || { cat "$work/whole/$host.log" >&2; fail "$host: the failing update succeeded"; }
  if [[ $whole == true ]]; then
    [[ $(snapshot "$inst") == "$before" ]] || fail "the installer did not put $host back"
    grep -q '"outcome": "restored"' "$work/whole/$host.log" ||
      { cat "$work/whole/$host.log" >&2; fail "the module does not report the put-back on $host"; }
  else
    [[ $(snapshot "$inst") != "$before" ]] || fail "all_or_nothing=false put $host back"
  fi
done

echo "== a failing health command on the first batch stops the rollout"
fleet health
for host in "${hosts[@]}"; do trees[$host]=$(snapshot "$work/health/$host-installation"); done
rollout health run -e palix_batch=1 \
  -e "palix_health_command='grep -q Clientlevel=06 Server.ini || { echo Clientlevel falsch >&2; exit 7; }'"
expect_summary health run 2 h1=restored "h2=not reached" "h3=not reached" "h4=not reached"
# The follow-up programs of h1's update ran and left their log; that is theirs, not the update's.
[[ $(snapshot "$work/health/h1-installation" | grep -v started.log) == \
  "$(grep -v started.log <<<"${trees[h1]}")" ]] || fail "h1 was not restored"
for host in h2 h3 h4; do
  [[ $(snapshot "$work/health/$host-installation") == "${trees[$host]}" ]] || fail "the stopped rollout changed $host"
  [[ ! -e $work/health/$host-medium ]] || fail "the stopped rollout reached $host"
done
grep -qF "h1: restored (Check the installation's health: exit status 7: Clientlevel falsch; restore: " \
  "$work/health/run.summary" || { cat "$work/health/run.summary" >&2; fail "the health command's failure has no detail"; }

# Fails unless the recap of fleet NAME, run LOG, gives HOST the count COUNT ("failed=0").
expect_recap() {
  local name=$1 log=$2 host=$3 count=$4
  grep -qE "^$host +: .* $count( |$)" "$work/$name/$log.log" || {
    sed -n '/^PLAY RECAP/,$p' "$work/$name/$log.log" >&2
    fail "$name/$log: the recap does not give $host $count"
  }
}
# The read-only host fails in the recap, and only that host.
for host in h1 h2 h4; do expect_recap readonly run "$host" failed=0; done
expect_recap readonly run h3 failed=1

echo "== a host updated by hand is left alone; a second rollout changes nothing and sends nothing"
fleet byhand
"$work/medium/setup-cli" --medium "$work/medium" "$work/byhand/h2-installation" </dev/null >/dev/null 2>&1 ||
  fail "the update of h2 by hand"
# The follow-up programs of that update log their starts in started.log, each when it gets to
# it; that is theirs, not the update's.
h2_by_hand=$(snapshot "$work/byhand/h2-installation" | grep -v started.log)
rollout byhand first
expect_summary byhand first 0 h1=updated h2=unchanged h3=updated h4=updated
grep -qF "h2: unchanged (the update from this medium is installed already (installed without this module; 6 of 6 files hold the update))" \
  "$work/byhand/first.summary" || { cat "$work/byhand/first.summary" >&2; fail "h2's summary does not say how it was found installed"; }
[[ $(snapshot "$work/byhand/h2-installation" | grep -v started.log) == "$h2_by_hand" ]] &&
  [[ $(grep -c "Anpassung von 5.2 " "$work/byhand/h2-installation/LOG/Historie") == 1 ]] &&
  grep -q $'^Clientlevel=05\r$' "$work/byhand/h2-installation/Server.ini" || fail "the rollout updated h2 again"
rollout byhand second
expect_summary byhand second 0 h1=unchanged h2=unchanged h3=unchanged h4=unchanged
for host in "${hosts[@]}"; do expect_recap byhand second "$host" changed=0; done
# The archive is compared by its checksum and found the same; the medium is not unpacked again.
[[ $(sed -n '/^TASK \[Send the medium/,/^$/p' "$work/byhand/second.log" | grep -c '^ok: ') == 4 ]] &&
  [[ $(sed -n '/^TASK \[Unpack the medium/,/^$/p' "$work/byhand/second.log" | grep -c '^skipping: ') == 4 ]] ||
  { cat "$work/byhand/second.log" >&2; fail "the second rollout sent or unpacked the medium"; }

echo "== --limit runs the rollout on the hosts it names"
fleet limit
for host in "${hosts[@]}"; do trees[$host]=$(snapshot "$work/limit/$host-installation"); done
rollout limit run --limit h3
expect_summary limit run 0 h3=updated
[[ $(wc -l <"$work/limit/run.summary") == 1 ]] || fail "--limit h3: the summary names other hosts"
expect_updated limit h3
for host in h1 h2 h4; do
  [[ $(snapshot "$work/limit/$host-installation") == "${trees[$host]}" ]] || fail "--limit h3 changed $host"
done

echo "== check mode names the host that would fail, restores nothing, and goes on"
fleet predict
chmod 0444 "$work/predict/h3-installation/LOG/Historie"
for host in "${hosts[@]}"; do trees[$host]=$(snapshot "$work/predict/$host-installation"); done
rollout predict run --check -e palix_batch=2 -e palix_max_fail_percentage=50
expect_summary predict run 2 "h1=would change" "h2=would change" "h3=would fail" "h4=would change"
grep -q "^h3: would fail (Install the update: the update would stop at line .*Historie" "$work/predict/run.summary" ||
  { cat "$work/predict/run.summary" >&2; fail "check mode does not say why h3 would fail"; }
for host in "${hosts[@]}"; do
  [[ $(snapshot "$work/predict/$host-installation") == "${trees[$host]}" ]] || fail "check mode changed $host"
done
# With no failure allowed, check mode stops after h3's batch as the real run would.
rollout predict stop --check -e palix_batch=2
expect_summary predict stop 2 "h1=would change" "h2=would change" "h3=would fail" "h4=not reached"

echo "== an unreachable host is named and counted, and the archive leaves the controller"
# A port on this machine where nothing listens: the connection is refused at once.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
gone="gone ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=$closed_port palix_target=/nowhere"
for batch in 1 2; do
  fleet "gone$batch"
  sed -i "/^h1 /a $gone" "$work/gone$batch/hosts.ini"
  mkdir -p "$work/gone$batch/tmp"
  # The controller's temporary files go to this fleet's folder, to see that none is left.
  TMPDIR=$work/gone$batch/tmp rollout "gone$batch" run -e palix_batch=$batch
  [[ -z $(ls -A "$work/gone$batch/tmp") ]] || fail "gone$batch: the medium's archive was left on the controller"
done
# Batches h1, gone (alone): the rollout stops there.
expect_summary gone1 run 2 h1=updated gone=unreachable "h2=not reached" "h3=not reached" "h4=not reached"
grep -q "^gone: unreachable (.*Connection refused" "$work/gone1/run.summary" || fail "gone's summary does not say why"
# Batches h1, gone and h2, h3 and h4: the failure limit counts gone, so h3 and h4 are not reached.
expect_summary gone2 run 2 h1=updated gone=unreachable h2=updated "h3=not reached" "h4=not reached"

echo "== an account without root is told which folders to give the module"
if [[ $(id -u) != 0 ]] || ! id nobody >/dev/null 2>&1; then
  echo "SKIP: needs root and the account nobody to run the module as another user"
else
  fleet nobody
  chmod 0755 "$work"
  chown -R nobody "$work/nobody"
  as_nobody=(runuser -u nobody -- env ANSIBLE_HOME="$work/nobody/ansible-home"
    ANSIBLE_LOCAL_TEMP="$work/nobody/ansible-local" ANSIBLE_REMOTE_TEMP="$work/nobody/ansible-remote"
    ansible h1 -i "$work/nobody/hosts.ini" -m quenda.palix.update)
  status=0
  (cd "$work/nobody" && "${as_nobody[@]}" -a "target={{ palix_target }} medium=$work/medium") \
    >"$work/nobody/default.log" 2>&1 || status=$?
  ((status != 0)) && grep -qF "state_dir: /var/lib/palix-update is not writable for this account" "$work/nobody/default.log" &&
    ! grep -q Traceback "$work/nobody/default.log" ||
    { cat "$work/nobody/default.log" >&2; fail "nobody with the default folders: no message, or a traceback"; }
  (cd "$work/nobody" && "${as_nobody[@]}" -a \
    "target={{ palix_target }} medium=$work/medium state_dir={{ palix_state_dir }} backup_root={{ palix_backup_root }}") \
    >"$work/nobody/own.log" 2>&1 || { cat "$work/nobody/own.log" >&2; fail "nobody with folders of its own"; }
  expect_updated nobody h1
fi

echo "== the collection passes Ansible's own checks, and its built tarball installs and runs"
collection=$root/ansible/ansible_collections/quenda/palix
if command -v ansible-lint >/dev/null; then
  (cd "$root/ansible" && HOME=$work/lint-home ansible-lint --offline --nocolor ansible_collections/quenda/palix playbooks/rollout.yml) \
    >"$work/lint.log" 2>&1 || { cat "$work/lint.log" >&2; fail "ansible-lint found something"; }
else
  echo "SKIP: ansible-lint is not installed (scripts/install-deps.sh installs it)"
fi
# The tests of ansible-test sanity that need no download (the others fetch pip or their tools
# from the network first; README names them). It works in a copy, since it leaves its output
# in the collection.
mkdir -p "$work/sanity/ansible_collections/quenda"
cp -a "$collection" "$work/sanity/ansible_collections/quenda/palix"
rm -rf "$work/sanity/ansible_collections/quenda/palix/tests/output"
sanity_offline=(action-plugin-docs changelog compile empty-init future-import-boilerplate ignores
  line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys
  no-dict-itervalues no-get-exception no-illegal-filenames no-main-display no-smart-quotes
  no-unicode-literals pslint replace-urlopen shebang shellcheck symlinks use-argspec-type-path use-compat-six)
(cd "$work/sanity/ansible_collections/quenda/palix" && git init -q . && git add -A &&
  HOME=$work/sanity-home ansible-test sanity --python "$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
    --color no $(printf -- '--test %s ' "${sanity_offline[@]}")) >"$work/sanity.log" 2>&1 ||
  { cat "$work/sanity.log" >&2; fail "ansible-test sanity"; }
fleet galaxy
ansible-galaxy collection build "$collection" --output-path "$work/galaxy" >"$work/galaxy/build.log" 2>&1 ||
  { cat "$work/galaxy/build.log" >&2; fail "ansible-galaxy collection build"; }
ansible-galaxy collection install "$work"/galaxy/quenda-palix-*.tar.gz -p "$work/galaxy/collections" \
  >"$work/galaxy/install.log" 2>&1 || { cat "$work/galaxy/install.log" >&2; fail "ansible-galaxy collection install"; }
[[ ! -e $work/galaxy/collections/ansible_collections/quenda/palix/tests/output ]] || fail "the tarball holds ansible-test's output"
status=0
(cd "$work" && ANSIBLE_COLLECTIONS_PATH=$work/galaxy/collections ansible-playbook -i "$work/galaxy/hosts.ini" \
  quenda.palix.rollout -e "palix_medium=$work/medium" -e "palix_summary_file=$work/galaxy/run.summary") \
  >"$work/galaxy/run.log" 2>&1 || status=$?
expect_summary galaxy run 0 h1=updated h2=updated h3=updated h4=updated

echo "== over a real sshd: a rollout with a restored host, --limit, an unreachable host, an account without root"
# An sshd of the test's own on a free port of 127.0.0.1, with its own host key, configuration and
# authorized key, ended by its pid when the test ends. It needs root (to change to the account
# of each login) and Debian's openssh-server (scripts/install-deps.sh installs it).
if [[ $(id -u) != 0 || ! -x /usr/sbin/sshd ]]; then
  echo "SKIP: a real sshd needs root and /usr/sbin/sshd (openssh-server)"
else
  ssh_dir=$work/sshd
  mkdir -p "$ssh_dir"
  chmod 0755 "$work" "$ssh_dir"
  ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/client_key"
  cp "$ssh_dir/client_key.pub" "$ssh_dir/authorized_keys"
  chmod 0644 "$ssh_dir/authorized_keys"
  ssh_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$ssh_dir/sshd_config" <<CONFIG
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $ssh_dir/host_key
AuthorizedKeysFile $ssh_dir/authorized_keys
PidFile none
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
CONFIG
  mkdir -p /run/sshd  # the privilege separation folder that Debian's sshd requires
  /usr/sbin/sshd -D -e -f "$ssh_dir/sshd_config" 2>"$ssh_dir/sshd.log" &
  sshd_pid=$!
  # No connection outlives its task: a master connection kept open would keep a session of the
  # sshd, and of its account, alive after the test.
  export ANSIBLE_SSH_ARGS='-o ControlMaster=no -o ControlPersist=no'
  ssh_options=(-o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
    -o LogLevel=ERROR -i "$ssh_dir/client_key" -p "$ssh_port")
  for _ in $(seq 50); do
    ssh "${ssh_options[@]}" root@127.0.0.1 true 2>/dev/null && break
    sleep 0.2
  done
  if ! ssh "${ssh_options[@]}" root@127.0.0.1 true 2>"$ssh_dir/ssh.log"; then
    cat "$ssh_dir/sshd.log" "$ssh_dir/ssh.log" >&2
    echo "SKIP: the test's sshd did not start (above)"
  else
    # Fleet NAME reached over the sshd as USER.
    over_ssh() {
      local name=$1 user=$2
      sed -i '/^ansible_connection=local$/d' "$work/$name/hosts.ini"
      cat >>"$work/$name/hosts.ini" <<VARS
ansible_connection=ssh
ansible_host=127.0.0.1
ansible_port=$ssh_port
ansible_user=$user
ansible_ssh_private_key_file=$ssh_dir/client_key
ansible_ssh_common_args='-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null'
ansible_remote_tmp=$work/$name/remote-tmp
VARS
    }
    fleet sshro
    over_ssh sshro root
    chmod 0444 "$work/sshro/h3-installation/LOG/Historie"
    h3_before=$(snapshot "$work/sshro/h3-installation")
    rollout sshro run -e palix_batch=2 -e palix_max_fail_percentage=50
    expect_summary sshro run 2 h1=updated h2=updated h3=restored h4=updated
    [[ $(snapshot "$work/sshro/h3-installation") == "$h3_before" ]] || fail "over ssh: h3 was not restored"
    grep -q "Accepted publickey for root from 127.0.0.1" "$ssh_dir/sshd.log" || fail "the rollout did not go through the sshd"
    rollout sshro limit --limit h3 -e palix_batch=2
    expect_summary sshro limit 2 h3=restored

    fleet sshgone
    over_ssh sshgone root
    # gone is the sshd's address with a port where nothing listens.
    sed -i "/^h1 /a gone ansible_port=$closed_port palix_target=/nowhere" "$work/sshgone/hosts.ini"
    rollout sshgone run -e palix_batch=2
    expect_summary sshgone run 2 h1=updated gone=unreachable h2=updated "h3=not reached" "h4=not reached"

    # An account of the test's own, with a shell, reached over ssh as itself.
    ssh_user=palixt$$
    useradd -M -d "$work/sshuser" -s /bin/sh "$ssh_user"
    usermod -p '*' "$ssh_user"  # no password, but not locked: a key may log in
    fleet sshuser
    mkdir -p "$work/sshuser"
    over_ssh sshuser "$ssh_user"
    chown -R "$ssh_user" "$work/sshuser"
    # With README's default folders, which only root may write.
    rollout sshuser default --limit h1 -e palix_state_dir=/var/lib/palix-update \
      -e palix_backup_root=/var/backups/palix-update
    expect_summary sshuser default 2 h1=failed
    grep -qF "state_dir: /var/lib/palix-update is not writable for this account" "$work/sshuser/default.summary" ||
      { cat "$work/sshuser/default.summary" >&2; fail "over ssh, the account without root is not told which folders to give"; }
    rollout sshuser run --limit h1,h2
    expect_summary sshuser run 0 h1=updated h2=updated
    grep -q "Accepted publickey for $ssh_user from 127.0.0.1" "$ssh_dir/sshd.log" || fail "the account did not log in through the sshd"
    [[ $(stat -c %U "$work/sshuser/h1-installation/PROG/KERN.DLL") == "$ssh_user" ]] || fail "h1 was not updated by the account"
  fi
fi

echo "== six hosts: one updated by hand, one restored, one unreachable"
fleet six
cp -a "$work/sample/installation" "$work/six/h5-installation"
sed -i "/^h4 /a h5 palix_target=$work/six/h5-installation palix_host_medium=$work/six/h5-medium palix_backup_root=$work/six/h5-backups palix_state_dir=$work/six/h5-state\n$gone" \
  "$work/six/hosts.ini"
"$work/medium/setup-cli" --medium "$work/medium" "$work/six/h2-installation" </dev/null >/dev/null 2>&1 ||
  fail "the update of h2 by hand"
chmod 0444 "$work/six/h3-installation/LOG/Historie"
# Batches h1, then h2 and h3 (h3's failure is within the limit of 50%), h4 and h5, then gone.
rollout six run -e palix_batch=2 -e palix_max_fail_percentage=50
expect_summary six run 2 h1=updated h2=unchanged h3=restored h4=updated h5=updated gone=unreachable
echo "The summary of the rollout over six hosts, as printed:"
sed -n '/^TASK \[One line per host\]/,/^$/p' "$work/six/run.log"
sed -n '/^PLAY RECAP/,/^$/p' "$work/six/run.log"
echo "ansible test passed"
