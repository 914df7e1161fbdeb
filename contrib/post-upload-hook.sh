#!/bin/sh
# post-upload-hook.sh: a sample hook to run after each upload.
#
# It runs tavik in the directory that holds Tavik.cfg, so that the names in
# Tavik.cfg are found there, and turns tavik's exit status into a line on
# standard error that an upload server's log can keep.
#
# Usage: post-upload-hook.sh [DIRECTORY]
#   DIRECTORY  the directory holding Tavik.cfg (default: the current one)
#   TAVIK      the tavik program to run (default: tavik, found on PATH)
#
# Exit status: 0 when the line was appended, 1 when tavik reported an error,
# 2 when the hook itself could not run tavik.

dir=${1:-.}
tavik=${TAVIK:-tavik}

if ! cd "$dir"; then
  echo "post-upload-hook: cannot enter $dir" >&2
  exit 2
fi

# tavik writes its error report to standard output, as CR LF, the message,
# " in module TAVIK    at address XXXX:YYYY" and CR LF.  Capture it.  With
# standard input from /dev/null, tavik never waits for a key after an error.
report=$("$tavik" </dev/null)
status=$?

case $status in
  0)
    exit 0
    ;;
  1)
    # Drop the carriage returns and blank lines of the report.
    message=$(printf '%s\n' "$report" | tr -d '\r' | sed '/^$/d')
    echo "post-upload-hook: tavik failed in $(pwd): $message" >&2
    exit 1
    ;;
  *)
    # 126 or 127: the shell could not start tavik; above 128: a signal.
    echo "post-upload-hook: could not run $tavik (exit status $status)" >&2
    exit 2
    ;;
esac
