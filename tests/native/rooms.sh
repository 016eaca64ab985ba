#!/usr/bin/env bash
# The rooms link in one direction: each includes only from itself and the
# rooms beneath it. Prints the lines that reach up and fails on them.
#   rooms.sh <source root>
set -uo pipefail
cd "$1" || exit 2
# room: the rooms it may include from
rules=(
  "errors:errors"
  "platform:errors platform"
  "runtime:errors platform runtime"
  "rules:errors platform runtime rules"
  "organise:errors platform runtime rules organise"
  "cli:errors platform runtime rules organise cli"
  "ui:errors platform ui"
  "forms:errors platform runtime rules organise ui forms"
  "plugin:errors platform runtime rules organise ui forms plugin"
  "host:errors platform host"
)
bad=0
for rule in "${rules[@]}"; do
  room=${rule%%:*}
  allowed=" ${rule#*:} "
  [ -d "$room" ] || { echo "rooms.sh: no room $room" >&2; exit 2; }
  while IFS= read -r line; do
    included=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]*)\/.*/\1/' <<<"$line")
    if [[ $allowed != *" $included "* ]]; then
      echo "$line: $room/ includes only from:$allowed"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "$room" --include='*.h' --include='*.cpp')
done
exit $bad
