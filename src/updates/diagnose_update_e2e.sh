#!/usr/bin/env bash
# The real shell in update diagnostic mode against the local HTTPS update server: a newer signed
# release is found, downloaded, verified and staged, and the report says so.
#   diagnose_update_e2e.sh <lornavi> <make-release> <serve-updates> <updater secret key>
set -euo pipefail
shell=$1 make_release=$2 serve_updates=$3 secret_key=$4
on_display="$(cd "$(dirname "$0")/../.." && pwd)/scripts/on-display"

work=$(mktemp -d)
server_pid="" shell_pid=""
cleanup() {
  # Each was started as the leader of its own process group: end the whole group.
  [ -n "$shell_pid" ] && kill -- "-$shell_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill -- "-$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

releases="$work/root/transport/updates"
mkdir -p "$releases"
printf '#!/bin/sh\nexit 0\n# e2e installer\n' >"$releases/installer"
"$make_release" --installer "$releases/installer" --version 99.0.0 \
  --url https://127.0.0.1:54380/transport/updates/installer --secret-key "$secret_key" >/dev/null

setsid "$serve_updates" --root "$work/root" --pki "$work/pki" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^serving' "$work/server.log" && break; sleep 0.2; done
ca=$(sed -n 's/^SSL_CERT_FILE=//p' "$work/server.log")
[ -n "$ca" ] || { cat "$work/server.log" >&2; exit 1; }

report="$work/report.json"
mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime"
# The shell keeps to folders of its own: nothing lands in the user's home.
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" SSL_CERT_FILE="$ca" LORNAV_DIAGNOSTIC_UPDATE_REPORT="$report" \
  setsid "$on_display" --screen 1280x1024x24 dbus-run-session -- "$shell" --diagnose-update \
  >"$work/shell.log" 2>&1 &
shell_pid=$!
# The first check starts 30 s after start-up.
for _ in $(seq 90); do [ -s "$report" ] && break; sleep 1; done
[ -s "$report" ] || { echo "no report written" >&2; tail -20 "$work/shell.log" >&2; exit 1; }
sleep 0.5

size=$(stat -c %s "$releases/installer")
expected='{
  "installationAttempted": false,
  "stagedBytes": '"$size"',
  "state": {
    "countdown": null,
    "phase": "ready",
    "preferences": {
      "idleMinutes": 15,
      "postponedUntil": 0
    },
    "version": "99.0.0"
  },
  "version": "0.9.6",
  "windowsIdleAvailable": true
}'
actual=$(cat "$report")
if [ "$actual" != "$expected" ]; then
  echo "unexpected report:" >&2
  echo "$actual" >&2
  exit 1
fi
echo "diagnostic report as expected"
