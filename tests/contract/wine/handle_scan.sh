# Prefix set-up of the occupation contract (sourced by tools/test.sh after wine_init):
# two dongles by DOS name, each a file behind its link, held by two running programs, one
# with a name of the list of known holders (the fast path finds it) and one without (only
# the full scan does). Mirrored on the simulated PC by tests/contract/sim_handle_scan.cpp.

mkdir -p "$WINEPREFIX/drive_c/contract/dongle" "$WINEPREFIX/drive_c/contract/bin"
: >"$WINEPREFIX/drive_c/contract/dongle/n5.bin"
: >"$WINEPREFIX/drive_c/contract/dongle/n4.bin"
rm -f "$WINEPREFIX/drive_c/contract/holder_fast.pid" "$WINEPREFIX/drive_c/contract/holder_full.pid"
# Under WOW64 (contract_native_build set) the fast-path holder is a 64-bit process and the
# other one a 32-bit process like the program: the scan must read both from the same table.
cp -f "${contract_native_build:-${contract_build:-$root/build/win64}}/fakes/dongleholder.exe" \
  "$WINEPREFIX/drive_c/contract/bin/EVoucherClient.exe"
cp -f "${contract_build:-$root/build/win64}/fakes/dongleholder.exe" "$WINEPREFIX/drive_c/contract/bin/lockreader.exe"

_holder_pids=()
# They live until contract_cleanup ends them; the limit only keeps a stray one from living on.
# Under emulated 32-bit Wine the suite's cases before the scan take minutes.
wine_run 'C:\contract\bin\EVoucherClient.exe' \
  link 'USB#VID_2E7B&PID_0055#contract5#{a5dcbf10-6530-11d2-901f-00c04fb951ed}' '\??\C:\contract\dongle\n5.bin' \
  open 'C:\contract\dongle\n5.bin' events 50 pidfile 'C:\contract\holder_fast.pid' seconds 1800 \
  >/dev/null 2>&1 &
_holder_pids+=($!)
wine_run 'C:\contract\bin\lockreader.exe' \
  link 'USB#VID_0471&PID_6E01#contract4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}' '\??\C:\contract\dongle\n4.bin' \
  open 'C:\contract\dongle\n4.bin' pidfile 'C:\contract\holder_full.pid' seconds 1800 \
  >/dev/null 2>&1 &
_holder_pids+=($!)
for _i in $(seq 1 600); do
  [ -s "$WINEPREFIX/drive_c/contract/holder_fast.pid" ] && [ -s "$WINEPREFIX/drive_c/contract/holder_full.pid" ] && break
  sleep 0.1
done

contract_cleanup_handle_scan() {
  local p
  for p in "${_holder_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  _holder_pids=()
}
