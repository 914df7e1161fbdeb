#!/usr/bin/env bash
# The vsftpd hook with a real vsftpd: vsftpd on a free loopback port with
# xferlog_enable and xferlog_std_format, two local users (password
# authentication through PAM's fallback service), curl uploading, and
# vsftpd-xferlog-hook following the transfer log as tavik-vsftpd.service
# runs it, beside runs of it with --once:
#   - uploads before the first start are not thanked;
#   - hostile names (blanks before and after, a leading dash, bytes that are
#     not UTF-8, a hidden file, a double quote) and a second upload of one
#     name are each thanked once, as their uploader, and a download is not;
#   - uploads side by side, with --once runs overlapping the follower,
#     thank each upload once;
#   - a new file on a deleted file's inode is thanked;
#   - while the follower is stopped the log is rotated, and later removed
#     and made again on the old log's inode: each upload is thanked once
#     when it starts again;
#   - a log missing at the first look is read from its start when it comes.
# The follower's pace is its one-second look; the test waits for lines.
#
# Usage: vsftpd_test.sh SOURCE_DIR TAVIK
# Exit status: 0 passed, 1 failed, 77 skipped (with the reason on stdout).
set -uo pipefail

src=$1
tavik=$(realpath "$2")
# shellcheck source=lib.sh
. "$src/tests/contrib/lib.sh"

[[ $(id -u) -eq 0 ]] || skip "vsftpd and the test users need root"
# vsftpd and pure-ftpd conflict as Debian packages: tools/install-deps
# unpacks vsftpd's program into /opt/tavik-deps/vsftpd.
vsftpd=${TAVIK_VSFTPD:-}
if [[ -z $vsftpd ]]; then
  vsftpd=/opt/tavik-deps/vsftpd/usr/sbin/vsftpd
  [[ -x $vsftpd ]] || vsftpd=/usr/sbin/vsftpd
fi
need "$vsftpd" vsftpd
need curl curl
need useradd passwd
need chpasswd passwd

work=$(mktemp -d /tmp/tavik-vsftpd.XXXXXX)
chmod 755 "$work"
server=
follower=
cleanup() {
  [[ -z $follower ]] || { kill "$follower" 2>/dev/null; wait "$follower" 2>/dev/null; }
  [[ -z $server ]] || kill "$server" 2>/dev/null
  wait 2>/dev/null
  remove_users
  remove_mounts
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

ada=tvk$$a
bob=tvk$$b
mkdir -p "$work/home" "$work/bbs" "$work/state" "$work/empty"
add_user "$ada" ' Ada "Countess" Lovelace,,,' "$work/home/$ada" secret
add_user "$bob" 'Bob Smith' "$work/home/$bob" secret
# The log on a file system of its own, where a new log takes the inode that
# the last delete freed.
private_fs "$work/log"
xferlog=$work/log/xferlog

printf 'UPLOAD.LOG\r\nACK.TXT\r\n' >"$work/bbs/Tavik.cfg"
: >"$work/bbs/UPLOAD.LOG"
ack_file=$work/bbs/ACK.TXT
export TAVIK=$tavik TAVIK_DIR=$work/bbs TAVIK_STATE=$work/state
hook=$src/contrib/vsftpd-xferlog-hook

for _ in 1 2 3 4 5; do
  port=$(free_port)
  cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
check_shell=NO
xferlog_enable=YES
xferlog_std_format=YES
xferlog_file=$xferlog
secure_chroot_dir=$work/empty
pam_service_name=tavik-test-none
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$((port + 1))
pasv_max_port=$((port + 200))
seccomp_sandbox=NO
EOF
  "$vsftpd" "$work/vsftpd.conf" >>"$work/vsftpd.out" 2>&1 &
  server=$!
  wait_port "$port" "$server" && break
  kill "$server" 2>/dev/null
  server=
done
[[ -n $server ]] || die "vsftpd did not start: $(tail -n 5 "$work/vsftpd.out")"
echo "vsftpd on 127.0.0.1:$port"

printf 'an upload\n' >"$work/file"
# upload USER NAME (URL-encoded).
upload() {
  curl -sS --max-time 10 -T "$work/file" --user "$1:secret" "ftp://127.0.0.1:$port/$2" ||
    fail "curl upload of $2 as $1"
}
lines() { { wc -l <"$ack_file" || echo 0; } 2>/dev/null; }
start_follower() {
  : >"$work/follow.err"
  "$hook" "$xferlog" 2>>"$work/follow.err" &
  follower=$!
}
stop_follower() {
  kill "$follower"
  wait "$follower" 2>/dev/null
  follower=
}

# --- before the first start --------------------------------------------------
upload "$ada" old1
upload "$bob" old2
start_follower
for _ in $(seq 100); do
  grep -q 'from its end' "$work/follow.err" && break
  sleep 0.05
done
grep -q 'from its end' "$work/follow.err" || fail "the follower did not start: $(cat "$work/follow.err")"

# --- hostile names, uploads side by side, --once runs overlapping ------------
(for name in %20leading trailing%20 -dash not-utf-8%FF%FE .hidden 'quote%22d' same same; do
  upload "$ada" "$name"
done) &
ada_uploads=$!
(for name in bob1 bob2 -bob3; do upload "$bob" "$name"; done) &
bob_uploads=$!
once_runs=()
for _ in 1 2 3; do
  (for _ in $(seq 5); do "$hook" --once "$xferlog" 2>/dev/null; sleep 0.1; done) &
  once_runs+=($!)
done
wait "$ada_uploads" "$bob_uploads"
# A download and a new file on a deleted file's inode.
curl -sS --max-time 10 -o /dev/null --user "$ada:secret" "ftp://127.0.0.1:$port/same" || fail "download"
curl -sS --max-time 10 -o /dev/null -Q 'DELE -dash' --user "$ada:secret" "ftp://127.0.0.1:$port/" ||
  fail "DELE -dash"
upload "$ada" "after%20delete"
upload "$bob" zz-last
wait_lines "$ack_file" 13 20 || fail "13 uploads gave $(lines) lines: $(cat "$work/follow.err")"
wait "${once_runs[@]}"
"$hook" --once "$xferlog" || fail "a --once run after the uploads: status $?"
[[ $(thanks "$ack_file" Ada) -eq 9 ]] || fail "Ada is thanked $(thanks "$ack_file" Ada) times, not 9"
[[ $(thanks "$ack_file" Bob) -eq 4 ]] || fail "Bob is thanked $(thanks "$ack_file" Bob) times, not 4"
[[ $(lines) -eq 13 ]] || fail "$(lines) lines, not 13"
cmp -s <(ack Ada "'Countess' Lovelace") <(grep -m1 Ada "$ack_file") ||
  fail "Ada's line is '$(grep -m1 Ada "$ack_file")'"
grep -q "is recorded as \"Ada 'Countess' Lovelace\"" "$work/follow.err" ||
  fail "the change of Ada's name is not logged"

# --- rotation while the follower is stopped ---------------------------------
stop_follower
upload "$ada" "before%20rotation"
mv "$xferlog" "$xferlog.1"
upload "$bob" "after%20rotation"
start_follower
wait_lines "$ack_file" 15 20 || fail "the uploads around a rotation gave $(($(lines) - 13)) lines"
# The log removed, and a new one on its inode: the first line of the new log
# is not skipped as if it were the old one's.
stop_follower
inode=$(stat -c %i "$xferlog")
rm "$xferlog"
upload "$ada" "new%20log"
upload "$bob" "new%20log%202"
[[ $(stat -c %i "$xferlog") == "$inode" ]] ||
  fail "the new log did not get the old one's inode $inode: the case is not shown"
start_follower
wait_lines "$ack_file" 17 20 || fail "the uploads to the new log gave $(($(lines) - 15)) lines"
"$hook" --once "$xferlog" || fail "a --once run at the end: status $?"
[[ $(lines) -eq 17 ]] || fail "$(lines) lines at the end, not 17"
[[ $(thanks "$ack_file" Ada) -eq 11 ]] || fail "Ada is thanked $(thanks "$ack_file" Ada) times, not 11"

# --- a missing log, which comes later ----------------------------------------
# The first look does not find it; a log that comes after that holds only
# new uploads, and each is thanked (here Bob's last line, copied).
"$hook" --once "$work/later-log" 2>"$work/missing.err"
status=$?
if [[ $status -ne 1 ]] || ! grep -q 'the log is missing' "$work/missing.err"; then
  fail "a missing log: status $status, $(cat "$work/missing.err")"
fi
grep "$bob" "$xferlog" | tail -n 1 >"$work/later-log"
"$hook" --once "$work/later-log" || fail "the log that came later: status $?"
[[ $(lines) -eq 18 ]] || fail "the log that came later gave $(($(lines) - 17)) lines, not 1"

finish "vsftpd hook: 18 uploads by two users over a real vsftpd, each thanked once"
