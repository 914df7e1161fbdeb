# hook-common.sh: what the tavik upload hooks share.  Sourced, not run.
#
# Every name here comes from outside (a login, a GECOS field, a file name):
# it is quoted wherever it is expanded, never evaluated, and handed to tavik
# as a word of its own after "--".  A name tavik could not read back is made
# recordable first (see tavik_recordable), and the change is logged.
#
# Settings, from the environment:
#   TAVIK       the tavik program (default: /usr/bin/tavik, else tavik on PATH)
#   TAVIK_DIR   the directory holding Tavik.cfg; when it is not set, the
#               line TAVIK_DIR=... of /etc/default/tavik (read, not run)
#   TAVIK_STATE the hooks' state directory (default: $STATE_DIRECTORY, which
#               systemd sets, else /var/lib/tavik); when there is no syslog
#               socket, messages go to the file tavik-hook.log in it
#   TAVIK_TAG   the tag of the hook's lines in syslog or the journal

tavik_program=${TAVIK:-}
if [ -z "$tavik_program" ]; then
  if [ -x /usr/bin/tavik ]; then tavik_program=/usr/bin/tavik; else tavik_program=tavik; fi
fi

# One setting of /etc/default/tavik, read as text (the file is never run):
# the last line NAME=VALUE, with one pair of quotes around VALUE dropped.
tavik_default() {
  [ -r /etc/default/tavik ] || return 0
  _tavik_value=$(sed -n "s/^$1=//p" /etc/default/tavik | tail -n 1)
  _tavik_value=${_tavik_value#[\"\']}
  printf '%s' "${_tavik_value%[\"\']}"
}

[ -n "${TAVIK_DIR:-}" ] || TAVIK_DIR=$(tavik_default TAVIK_DIR)
[ -n "${TAVIK_STATE:-}" ] || TAVIK_STATE=$(tavik_default TAVIK_STATE)
tavik_state=${TAVIK_STATE:-${STATE_DIRECTORY:-/var/lib/tavik}}
# systemd may give several state directories, separated by colons.
tavik_state=${tavik_state%%:*}

# A text for a log line: control bytes (a newline in a file name, say)
# become '?', so that one message stays one line.
tavik_printable() {
  printf '%s' "$1" | tr '\000-\037\177' '?'
}

# Logs one line at priority user.$1: on standard error, for a hook run by
# hand, and through logger to syslog or the journal.  logger says nothing
# and exits 0 when there is no syslog socket, so without /dev/log (or when
# logger fails) the line is appended to tavik-hook.log in the state
# directory instead, and tavik_log_lost is set.
tavik_log_lost=
tavik_log() {
  _tavik_priority=$1
  shift
  _tavik_message=$(tavik_printable "$*")
  printf '%s: %s\n' "${TAVIK_TAG:-tavik-hook}" "$_tavik_message" >&2
  if [ -S /dev/log ] &&
    logger -t "${TAVIK_TAG:-tavik-hook}" -p "user.$_tavik_priority" -- "$_tavik_message" 2>/dev/null; then
    return 0
  fi
  mkdir -p -- "$tavik_state" 2>/dev/null
  if printf '%s %s[%s] %s: %s\n' "$(date -u '+%Y-%m-%dT%H:%M:%SZ')" "${TAVIK_TAG:-tavik-hook}" \
    "$$" "$_tavik_priority" "$_tavik_message" >>"$tavik_state/tavik-hook.log" 2>/dev/null; then
    [ -n "$tavik_log_lost" ] || printf '%s: no syslog socket (/dev/log): logging to %s\n' \
      "${TAVIK_TAG:-tavik-hook}" "$tavik_state/tavik-hook.log" >&2
  else
    printf '%s: no syslog socket (/dev/log), and %s cannot be written\n' \
      "${TAVIK_TAG:-tavik-hook}" "$tavik_state/tavik-hook.log" >&2
  fi
  tavik_log_lost=yes
}

# The passwd entry of a login or a uid, as login:gecos-name (the GECOS
# text before its first comma); false when there is none.
tavik_passwd() {
  _tavik_entry=$(getent passwd -- "$1" 2>/dev/null) || return 1
  _tavik_gecos=$(printf '%s\n' "$_tavik_entry" | cut -d: -f5)
  printf '%s:%s' "${_tavik_entry%%:*}" "${_tavik_gecos%%,*}"
}

# The name as tavik can record it and read it back: a double quote becomes
# an apostrophe, control bytes (tabs, line ends, 0x1A and the rest) are
# dropped, and blanks before and after it are trimmed.
tavik_recordable() {
  _tavik_clean=$(printf '%s' "$1" | tr -d '\000-\037\177' | tr '"' "'")
  while :; do
    case $_tavik_clean in
      " "*) _tavik_clean=${_tavik_clean# } ;;
      *" ") _tavik_clean=${_tavik_clean% } ;;
      *) break ;;
    esac
  done
  printf '%s' "$_tavik_clean"
}

# Records the uploader with the name $2 in the log of the Tavik.cfg in
# directory $1 and has tavik thank them.  The name is made recordable,
# then split at its first blank into the first and the last name (further
# blanks between the two are dropped); an empty name is $4, the login.  $3
# says which upload it was, for the log.  Returns tavik's status: 0 thanked,
# 1 tavik reported an error, 2 tavik refused the name or the command, 3 the
# recorded pair did not read back; every failure is logged with tavik's
# report.
tavik_record() {
  _tavik_what=$3
  _tavik_name=$(tavik_recordable "$2")
  [ -n "$_tavik_name" ] || _tavik_name=$(tavik_recordable "$4")
  if [ "$_tavik_name" != "$2" ]; then
    tavik_log notice "$_tavik_what: the name \"$2\" is recorded as \"$_tavik_name\""
  fi
  _tavik_first=${_tavik_name%% *}
  _tavik_last=
  case $_tavik_name in
    *" "*)
      _tavik_last=${_tavik_name#* }
      while :; do case $_tavik_last in " "*) _tavik_last=${_tavik_last# } ;; *) break ;; esac; done
      ;;
  esac
  # tavik reports on standard output, refusals and usage on standard error;
  # with standard input from /dev/null it never waits for a key.
  _tavik_report=$("$tavik_program" -C "$1" --record -- "$_tavik_first" "$_tavik_last" </dev/null 2>&1)
  _tavik_status=$?
  if [ "$_tavik_status" -ne 0 ]; then
    _tavik_report=$(printf '%s\n' "$_tavik_report" | tr -d '\r' | sed '/^$/d' | tr '\n' ' ')
    tavik_log err "$_tavik_what: tavik --record in $1 failed (exit status $_tavik_status): $_tavik_report"
  fi
  return "$_tavik_status"
}
