#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestrove-cli inspect on every HEX file of a folder (and on a missing one) answers as answers.txt there
# says: standard output, standard error and exit status, byte for byte (carriage returns aside). The same
# answers hold for the Linux and the Windows program (under Wine: give "wine" first).
# usage: inspect_answers.sh DATA_FOLDER [wine] PROGRAM
#   KESTROVE_WRITE_ANSWERS=1 writes answers.txt from the program instead of comparing.
set -u
data=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$data" || exit 1

for name in $(ls *.hex) missing.hex; do
    "$@" inspect "$name" >"$work/out" 2>"$work/err"
    status=$?
    echo "== $name"
    tr -d '\r' <"$work/out"
    echo "-- standard error"
    tr -d '\r' <"$work/err"
    echo "-- exit $status"
done >"$work/answers.txt"

if [ "${KESTROVE_WRITE_ANSWERS:-0}" = 1 ]; then
    cp "$work/answers.txt" answers.txt
    exit 0
fi
if ! diff -u answers.txt "$work/answers.txt"; then
    echo "FAIL: inspect answers differently from $data/answers.txt"
    exit 1
fi
echo "inspect: the answers of answers.txt on $(ls *.hex | wc -l) files and a missing one"
