# hook-common.sh: what the tavik upload hooks share.  Sourced, not run.
#
# Every name here comes from outside (a login, a GECOS field, a file name):
# it is quoted wherever it is expanded, never evaluated, and handed to tavik
# as a word of its own after "--".  tavik itself refuses a name that it could
# not read back unchanged (status 2), and the hook logs that refusal.
#
# Settings, from the environment:
#   TAVIK       the tavik program (default: /usr/bin/tavik, else tavik on PATH)
#   TAVIK_DIR   the directory holding Tavik.cfg; when it is not set, the
#               line TAVIK_DIR=... of /etc/default/tavik (read, not run)
#   TAVIK_TAG   the tag of the hook's lines in syslog or the journal

tavik_program=${TAVIK:-}
if [ -z "$tavik_program" ]; then
  if [ -x /usr/bin/tavik ]; then tavik_program=/usr/bin/tavik; else tavik_program=tavik; fi
fi

if [ -z "${TAVIK_DIR:-}" ] && [ -r /etc/default/tavik ]; then
  TAVIK_DIR=$(sed -n 's/^TAVIK_DIR=//p' /etc/default/tavik | tail -n 1)
  TAVIK_DIR=${TAVIK_DIR#[\"\']}
  TAVIK_DIR=${TAVIK_DIR%[\"\']}
fi

# Logs one line at priority user.$1 through logger, to syslog or the journal;
# on standard error as well, for a hook run by hand.
tavik_log() {
  priority=$1
  shift
  printf '%s: %s\n' "${TAVIK_TAG:-tavik-hook}" "$*" >&2
  logger -t "${TAVIK_TAG:-tavik-hook}" -p "user.$priority" -- "$*" 2>/dev/null || true
}

# The full name in a passwd entry's GECOS field (the text before its first
# comma), or nothing.
tavik_gecos_name() {
  entry=$(getent passwd -- "$1" 2>/dev/null) || return 0
  gecos=$(printf '%s\n' "$entry" | cut -d: -f5)
  printf '%s' "${gecos%%,*}"
}

# Records the uploader with the name $2 (split at its first blank into the
# first and the last name) in the log of the Tavik.cfg in directory $1, and
# has tavik thank them.  $3 says which upload it was, for the log.  Returns
# tavik's status; any failure is logged with tavik's report.
tavik_record() {
  dir=$1
  name=$2
  what=$3
  first=${name%% *}
  case $name in
    *" "*) last=${name#* } ;;
    *) last= ;;
  esac
  # tavik reports on standard output, refusals and usage on standard error;
  # with standard input from /dev/null it never waits for a key.
  report=$("$tavik_program" -C "$dir" --record -- "$first" "$last" </dev/null 2>&1)
  status=$?
  if [ "$status" -ne 0 ]; then
    report=$(printf '%s\n' "$report" | tr -d '\r' | sed '/^$/d' | tr '\n' ' ')
    tavik_log err "$what: tavik --record in $dir failed (exit status $status): $report"
  fi
  return "$status"
}
