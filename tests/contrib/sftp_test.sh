#!/usr/bin/env bash
# The SFTP hooks with a real OpenSSH server set up as the README says:
# sshd on a free loopback port, key authentication, internal-sftp in a
# chroot with each uploader in a writable directory of its own under one
# incoming directory, and sftp-inotify-hook watching it as
# tavik-sftp@.service runs it.  Two test users upload through a small
# SFTP client (tests/contrib/sftp_put.py), which can send any name:
#   - 200 files there before the watcher first starts are not thanked;
#   - hostile names (a newline, one that looks like a record of the old
#     listing, blanks before and after, a leading dash, bytes that are not
#     UTF-8, a hidden file, a double quote) are each thanked once, as their
#     uploader;
#   - hand runs of sftp-upload-hook overlap the watcher and each other
#     while the uploads come, and thank nothing twice;
#   - a file that gets the inode of a deleted one is thanked; a second
#     upload of one name is thanked again, also while inotifywait is
#     behind; a rename is not;
#   - an upload while tavik fails is tried again at the next look, once;
#     one whose record tavik takes back (exit status 3) is logged once and
#     not tried again;
#     uploads while the watcher is stopped are thanked at its start;
#   - a second watcher, a missing directory and a missing inotifywait
#     each exit 1 with a message.
#
# Usage: sftp_test.sh SOURCE_DIR TAVIK
# Exit status: 0 passed, 1 failed, 77 skipped (with the reason on stdout).
set -uo pipefail

src=$1
tavik=$(realpath "$2")
# shellcheck source=lib.sh
. "$src/tests/contrib/lib.sh"

[[ $(id -u) -eq 0 ]] || skip "sshd and the test users need root"
need /usr/sbin/sshd openssh-server
need ssh openssh-client
need ssh-keygen openssh-client
need inotifywait inotify-tools
need python3 python3-minimal
need useradd passwd

# A chroot must be root's on every step from /, none writable by others:
# not under /tmp.
work=$(mktemp -d /run/tavik-sftp.XXXXXX)
chmod 755 "$work"
chroot=$work/chroot
incoming=$chroot/incoming
sshd_pid=
watcher=
cleanup() {
  [[ -z $watcher ]] || { kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null; }
  [[ -z $sshd_pid ]] || kill "$sshd_pid" 2>/dev/null
  remove_users
  remove_mounts
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

# The uploaders: Ada's GECOS name has a blank before it and double quotes.
ada=tvk$$a
bob=tvk$$b
mkdir -p "$chroot" "$work/bbs" "$work/state" "$work/keys" "$work/hooks"
# The incoming directory on a file system of its own, where a new file
# takes the inode that the last delete freed.
private_fs "$incoming"
add_user "$ada" ' Ada "Countess" Lovelace,,,' "$incoming/$ada"
add_user "$bob" 'Bob Smith' "$incoming/$bob"
ssh-keygen -q -t ed25519 -N '' -f "$work/hostkey" || die "ssh-keygen"
ssh-keygen -q -t ed25519 -N '' -f "$work/key" || die "ssh-keygen"
cp "$work/key.pub" "$work/keys/$ada"
cp "$work/key.pub" "$work/keys/$bob"
mkdir -p /run/sshd

printf 'UPLOAD.LOG\r\nACK.TXT\r\n' >"$work/bbs/Tavik.cfg"
: >"$work/bbs/UPLOAD.LOG"
ack_file=$work/bbs/ACK.TXT

# The hooks as installed, reached through a symlink as a sysop may make one.
cp "$src/contrib/hook-common.sh" "$src/contrib/sftp-upload-hook" "$src/contrib/sftp-inotify-hook" \
  "$work/hooks/"
mkdir -p "$work/bin"
ln -s "$work/hooks/sftp-inotify-hook" "$work/bin/watch"
hook=$work/hooks/sftp-upload-hook
export TAVIK=$tavik TAVIK_DIR=$work/bbs TAVIK_STATE=$work/state

for _ in 1 2 3 4 5; do
  port=$(free_port)
  cat >"$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/hostkey
PidFile $work/sshd.pid
AuthorizedKeysFile $work/keys/%u
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
AllowUsers $ada $bob
Subsystem sftp internal-sftp
ChrootDirectory $chroot
ForceCommand internal-sftp -d /incoming/%u
LogLevel ERROR
EOF
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>>"$work/sshd.log" &
  sshd_pid=$!
  wait_port "$port" "$sshd_pid" && break
  kill "$sshd_pid" 2>/dev/null
  sshd_pid=
done
[[ -n $sshd_pid ]] || die "sshd did not start: $(tail -n 5 "$work/sshd.log")"
echo "sshd on 127.0.0.1:$port"

# put USER OPERATION...: one SFTP connection as USER (see sftp_put.py).
put() {
  local user=$1
  shift
  SFTP_SSH="ssh -F none -i $work/key -p $port -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -l $user 127.0.0.1" \
    python3 "$src/tests/contrib/sftp_put.py" "$@" || fail "sftp as $user: $* ($(tail -n 3 "$work/sshd.log"))"
}
lines() { { wc -l <"$ack_file" || echo 0; } 2>/dev/null; }

# start_watcher: starts the watcher and waits until its first look is done.
start_watcher() {
  : >"$work/watch.err"
  sh "$work/bin/watch" "$incoming" 2>>"$work/watch.err" &
  watcher=$!
  local _
  for _ in $(seq 200); do
    grep -q 'watching .*incoming$' "$work/watch.err" && return 0
    sleep 0.05
  done
  die "the watcher did not start: $(cat "$work/watch.err")"
}
stop_watcher() {
  kill "$watcher"
  wait "$watcher" 2>/dev/null
  watcher=
}

# --- 200 files before the first start ------------------------------------------
old=()
for i in $(seq 200); do old+=("put:old$i"); done
put "$ada" "${old[@]}"
start_watcher
grep -q '200 files there already' "$work/watch.err" ||
  fail "the first look did not note the 200 files: $(cat "$work/watch.err")"
[[ $(lines) -eq 0 ]] || fail "the first look thanked $(lines) old files"

# --- hostile names, uploads side by side, hand runs overlapping ----------------
names=('put:new\nline' 'put:x\n1 9:9 root' 'put:trailing ' 'put: leading' 'put:-dash'
  'put:not utf-8 \xff\xfe' 'put:.hidden' 'put:quote"d' 'put:same' 'put:same')
hand_runs=()
for _ in 1 2 3; do
  (for _ in $(seq 8); do "$hook" "$incoming" 2>/dev/null; done) &
  hand_runs+=($!)
done
put "$ada" "${names[@]}" &
uploads=($!)
# Files made in a new directory at once, before its watch can be set up.
put "$bob" 'put:bob one' 'put:bob two' 'put:-bob' 'mkdir:new dir' 'put:new dir/one' 'put:new dir/two' &
uploads+=($!)
wait "${uploads[@]}"
wait_lines "$ack_file" 15 20 || fail "15 uploads gave $(lines) lines: $(cat "$work/watch.err")"
wait "${hand_runs[@]}"
# A rename is no upload; a new file on a deleted file's inode is.
inode=$(stat -c %i "$incoming/$ada/-dash")
put "$ada" 'mv:same:renamed' 'rm:-dash' 'put:after delete' "put:/incoming/$ada/in the chroot"
[[ $(stat -c %i "$incoming/$ada/after delete") == "$inode" ]] ||
  fail "the new file did not get the deleted file's inode $inode: the case is not shown"
[[ -f "$incoming/$ada/in the chroot" ]] || fail "/incoming/$ada is not the chroot's incoming directory"
put "$bob" 'put:zz last'
wait_lines "$ack_file" 18 20 || fail "the last three uploads gave $(($(lines) - 15)) lines"
"$hook" "$incoming" || fail "a hand run after the uploads: status $?"
[[ $(thanks "$ack_file" Ada) -eq 12 ]] ||
  fail "Ada is thanked $(thanks "$ack_file" Ada) times, not 12 (10 names, one twice, one after a delete)"
[[ $(thanks "$ack_file" Bob) -eq 6 ]] || fail "Bob is thanked $(thanks "$ack_file" Bob) times, not 6"
[[ $(lines) -eq 18 ]] || fail "$(lines) lines, not 18"
[[ $(thanks "$ack_file" root) -eq 0 ]] || fail "a file name made a line thanking root"
cmp -s <(ack Ada "'Countess' Lovelace") <(grep -m1 Ada "$ack_file") ||
  fail "Ada's line is '$(grep -m1 Ada "$ack_file")'"
grep -q "is recorded as \"Ada 'Countess' Lovelace\"" "$work/watch.err" ||
  fail "the change of Ada's name is not logged"
if [[ ! -S /dev/log ]]; then
  grep -q "recorded as" "$work/state/tavik-hook.log" ||
    fail "without a syslog socket the change is not in tavik-hook.log"
fi

# --- one name uploaded twice while the watcher is behind ----------------------
# The kernel merges two events that are the same while they wait to be read.
# inotifywait is stopped, as when it falls behind, while Ada uploads one
# name twice: both uploads are thanked.
before=$(lines)
inotify_pid=$(cat "$work/state/watch-$watcher.pid")
kill -STOP "$inotify_pid"
put "$ada" 'put:twice' 'put:twice'
kill -CONT "$inotify_pid"
put "$bob" 'put:zz after twice'
wait_lines "$ack_file" $((before + 3)) 20 ||
  fail "two uploads of one name and one more, while inotifywait waited, gave $(($(lines) - before)) lines"

# --- a failing tavik, then the watcher stopped --------------------------------
mv "$work/bbs/Tavik.cfg" "$work/bbs/Tavik.off"
put "$bob" 'put:while failing'
for _ in $(seq 100); do
  grep -q 'tried again at the next look' "$work/watch.err" && break
  sleep 0.05
done
grep -q "File not found in module TAVIK    at address 1F4A:0010" "$work/watch.err" ||
  fail "the report of the failed record is not logged: $(tail -n 3 "$work/watch.err")"
mv "$work/bbs/Tavik.off" "$work/bbs/Tavik.cfg"
# A log whose items are odd in number: --record takes its pair back and
# exits 3, a failure that stays until the sysop repairs the log.  It is
# logged once and that upload is not tried again.
cp "$work/bbs/UPLOAD.LOG" "$work/upload.log.good"
printf 'Stray\r\n' >>"$work/bbs/UPLOAD.LOG"
put "$bob" 'put:while odd'
for _ in $(seq 100); do
  grep -q 'while odd by .*not tried again' "$work/watch.err" && break
  sleep 0.05
done
[[ $(grep -c 'while odd by .*exit status 3' "$work/watch.err") -eq 1 ]] ||
  fail "the refused record is not logged once: $(grep 'while odd' "$work/watch.err")"
cp "$work/upload.log.good" "$work/bbs/UPLOAD.LOG"
stop_watcher
# While the watcher is stopped, a new file on a deleted file's inode: the
# look at the start knows it by its birth time.
inode=$(stat -c %i "$incoming/$ada/renamed")
put "$ada" 'rm:renamed' 'put:while stopped'
[[ $(stat -c %i "$incoming/$ada/while stopped") == "$inode" ]] ||
  fail "the file uploaded while stopped did not get the deleted file's inode $inode"
start_watcher
"$hook" "$incoming" || fail "a hand run after the restart: status $?"
! grep -q 'while odd' "$work/watch.err" || fail "the refused record was tried again: $(grep 'while odd' "$work/watch.err")"
[[ $(lines) -eq 23 ]] || fail "after the failure and the restart: $(lines) lines, not 23"
[[ $(thanks "$ack_file" Bob) -eq 8 ]] || fail "the upload while tavik failed is not thanked once"

# --- failures that stop the watcher --------------------------------------------
# refused LABEL PATTERN COMMAND...: COMMAND exits 1 and says PATTERN.
refused() {
  local label=$1 pattern=$2 status
  shift 2
  "$@" 2>"$work/refused.err"
  status=$?
  if [[ $status -ne 1 ]] || ! grep -q -- "$pattern" "$work/refused.err"; then
    fail "$label: status $status, $(cat "$work/refused.err")"
  fi
}
refused "a second watcher" 'another sftp-inotify-hook watches it' sh "$work/bin/watch" "$incoming"
stop_watcher
refused "a missing directory" 'the directory is missing' "$work/bin/watch" "$work/missing"
# A PATH with what the watcher needs before inotifywait, and no inotifywait.
mkdir -p "$work/path"
for tool in readlink sed tail tr date mkdir cut logger cat printf sh; do
  ln -sf "$(command -v "$tool")" "$work/path/$tool"
done
refused "no inotifywait" 'inotifywait is missing (package inotify-tools)' \
  env PATH="$work/path" "$work/bin/watch" "$incoming"

finish "sftp hooks: 23 uploads by two users over a real sshd, each thanked once"
