#!/bin/sh
# Starts a wineserver for the whole test run, with wine's services, before
# the first test program:
#
#   start-wine.sh WINESERVER WINE
#
# Without it every test program would find no server, start one and the
# services with it, and the services, holding the program's output pipe
# until the server ends a few seconds later, would hold up the test's end.
# Started here with no pipe, they serve every test, and the server stays a
# minute past the last program. A server that is already running (status
# 2) is given a few seconds to end first, as one left by the test
# discovery does; one that stays is taken as it is.
server=$1
wine=$2
for _ in 1 2 3 4 5 6 7 8 9 10; do
  "$server" -p60 </dev/null >/dev/null 2>&1 && status=0 || status=$?
  [ "$status" -eq 2 ] || break
  sleep 1
done
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
  echo "start-wine.sh: $server -p60 failed with status $status" >&2
  exit 1
fi
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
