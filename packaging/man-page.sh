#!/bin/sh
# Writes a program's man page from its --help and --version with help2man,
# compressed as Debian expects. The page may be named apart from the program
# (the agent's is zelvane-agent: "agent" alone names nothing on a system).
# Usage: man-page.sh PROGRAM PAGE SUMMARY OUTPUT
set -eu
program=$1 page=$2 summary=$3 output=$4
title=$(printf '%s' "$page" | tr '[:lower:]' '[:upper:]')
version=$("$program" --version | sed -n '1s/.* //p')

# The help texts' "Exit status:" and "Commands:" headings come out as
# subsections; they are sections of their own.
help2man --no-info --section=1 --source="Zelvane $version" --manual="User Commands" \
  --name="$summary" "$program" |
  sed -e "s/^\.TH [^ ]*/.TH $title/" \
    -e "/^\.SH NAME/{n;s/^[^ ]* /$page /;}" \
    -e 's/^\.SS "\(.*\):"$/.SH "\U\1"/' |
  gzip -9n >"$output.tmp"
mv "$output.tmp" "$output"
