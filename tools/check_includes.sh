#!/usr/bin/env bash
# The house rule: a room includes only itself and rooms on a lower floor. The floors, lowest
# first; rooms on one line share a floor and may not include each other.
#   os                      the seam
#   os/sim os/win32         its two backends
#   core                    foundations, with core/trust (what the elevated process may run,
#                           write and delete) as its lowest corner
#   dongle net
#   win7patch drivers
#   sysinfo
#   runtime                 the repairs and the start-up examination
#   diagnosis               the findings as one record, the repair plan, the verdicts
#   ui/res                  the resource identifiers
#   ui/model
#   app/cli ui/win32
#   app
# Fails, naming every offending include, when one points up or sideways.
set -euo pipefail
cd "$(dirname "$0")/.."

floors=(
  "os"
  "os/sim os/win32"
  "core/trust"
  "core"
  "dongle net"
  "win7patch drivers"
  "sysinfo"
  "runtime"
  "diagnosis"
  "ui/res"
  "ui/model"
  "app/cli ui/win32"
  "app"
)

declare -A floor_of
for i in "${!floors[@]}"; do
  for room in ${floors[$i]}; do floor_of[$room]=$i; done
done

# The room of a path: the longest listed folder that holds it.
declare -A room_cache
room_of() {
  local dir=$1 best=""
  local room
  if [ -n "${room_cache[$dir]+x}" ]; then printf '%s' "${room_cache[$dir]}"; return; fi
  for room in "${!floor_of[@]}"; do
    case "$dir/" in "$room/"*) [ ${#room} -gt ${#best} ] && best=$room ;; esac
  done
  printf '%s' "$best"
}
# room_of runs in a subshell when its output is captured, so the cache is filled up front.
fill_room_cache() {
  local dir
  while IFS= read -r dir; do room_cache[$dir]=$(room_of "$dir"); done
}

fill_room_cache < <(find app ui diagnosis core drivers runtime sysinfo net dongle win7patch os -type d)

bad=0
# One grep over every source: "file:included path" per line.
while IFS=: read -r file inc; do
  from=${room_cache[${file%/*}]:-}
  [ -n "$from" ] || continue
  [[ $inc == */* ]] || continue
  to=${room_cache[${inc%/*}]:-}
  [ -n "$to" ] || continue
  [ "$to" = "$from" ] && continue
  # core and its trust corner form one floor for core's own pieces: core/trust may use the
  # repair log and the formatter, core may use the trusted-folder rules.
  if { [ "$from" = core ] && [ "$to" = core/trust ]; } || { [ "$from" = core/trust ] && [ "$to" = core ]; }; then
    continue
  fi
  if [ "${floor_of[$to]}" -ge "${floor_of[$from]}" ]; then
    echo "include up or sideways: $file ($from) includes $inc ($to)"
    bad=1
  fi
done < <(grep -rHE --include='*.cpp' --include='*.h' --include='*.rc' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' app ui diagnosis core drivers runtime sysinfo net dongle win7patch os |
         sed -nE 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1:\2/p')

if [ $bad -ne 0 ]; then
  echo "check_includes: the rooms above include a higher or a sibling room" >&2
  exit 1
fi
echo "check_includes: every include points down"
