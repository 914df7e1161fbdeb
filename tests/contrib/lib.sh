# shellcheck shell=bash
# lib.sh: what the hooks' real-server tests share.  Sourced by them.
#
# Each test prints "SKIP: reason" and exits 77 when it cannot run here; under
# CI (CI=true) a missing program is a failure that names its package, since
# tools/install-deps installs every one of them.

skip() {
  echo "SKIP: $*"
  exit 77
}
die() {
  echo "FAIL: $*" >&2
  exit 1
}
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  ((failures == 0)) || die "$failures check(s) failed"
  echo "$*"
}

# need PROGRAM PACKAGE: PROGRAM (a name on PATH or a path) must be there.
need() {
  if [[ $1 == */* ]]; then [[ -x $1 ]] && return 0; else command -v "$1" >/dev/null && return 0; fi
  if [[ ${CI:-} == true ]]; then
    die "$1 is missing: install the package $2 (tools/install-deps does)"
  fi
  skip "$1 is missing (package $2; tools/install-deps installs it)"
}

# The acknowledgement line for FIRST and LAST.
ack() {
  local pad=$((41 - 2 * ${#1} - ${#2}))
  ((pad < 0)) && pad=0
  printf ' Uploaded by %s %s..Thanks for the upload, %s%*s.\r\n' "$1" "$2" "$1" "$pad" ''
}

# How many lines of file $1 thank first name $2 (0 when the file is missing).
thanks() {
  [[ -f $1 ]] || { echo 0; return; }
  grep -c -F -- "..Thanks for the upload, $2 " "$1" || true
}

# Waits until the file $1 holds at least $2 lines, for at most $3 seconds;
# false when it does not.  The hooks run beside the test, so their lines
# come when they come; the time is only the bound after which the test
# gives up.
wait_lines() {
  local deadline=$((SECONDS + $3))
  while (($({ wc -l <"$1" || echo 0; } 2>/dev/null) < $2)); do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# A TCP port on 127.0.0.1 that nothing listens on now.  A server that then
# fails to bind it is started again on another, by the caller.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
  echo "$port"
}

# Waits up to 5 seconds for a listener on 127.0.0.1 port $1 while process
# $2 lives.
wait_port() {
  local _
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Test users, removed at the end: add_user LOGIN GECOS HOME [PASSWORD].
# Without a password the account takes keys only ('*': none, and not
# locked).  The tests run side by side and useradd gives up at once when
# another holds /etc/passwd, so the changes to it take turns under a lock.
test_users=()
add_user() {
  (
    flock 8 || exit 1
    useradd -M -N -g nogroup -d "$3" -s /bin/sh -p '*' -c "$2" -- "$1" || exit 1
    if [[ -n ${4:-} ]]; then printf '%s:%s\n' "$1" "$4" | chpasswd || exit 1; fi
  ) 8>/tmp/tavik-test-users.lock || die "useradd $1"
  test_users+=("$1")
  mkdir -p -- "$3"
  chown -- "$1:nogroup" "$3"
}
remove_users() {
  local user
  for user in "${test_users[@]}"; do
    flock /tmp/tavik-test-users.lock userdel -- "$user" 2>/dev/null
  done
}

# private_fs DIR: a small ext4 of its own mounted on DIR (an image beside
# it), unmounted by remove_mounts.  Nothing else frees or takes its inodes,
# so a new file there takes the inode that the last delete freed; 256-byte
# inodes keep birth times.
test_mounts=()
private_fs() {
  need mkfs.ext4 e2fsprogs
  mkdir -p -- "$1"
  { truncate -s 32M "$1.img" && mkfs.ext4 -q -F -I 256 "$1.img"; } || die "mkfs.ext4 $1.img"
  mount -o loop "$1.img" "$1" || die "cannot mount $1.img on a loop device"
  test_mounts+=("$1")
}
remove_mounts() {
  local dir
  for dir in "${test_mounts[@]}"; do umount -- "$dir" 2>/dev/null; done
}
