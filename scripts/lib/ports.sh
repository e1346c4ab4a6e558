# Sourced by the scripts that start local services (scripts/local-backend and the test tiers):
# how they find a free loopback port, and the machine-wide lock under which they choose one.
#
# Every checkout on this machine chooses its ports the same way, as the first free one from a
# base. Between the choice and the moment the service listens the port still looks free, so two
# checkouts starting at once could choose the same one, and a gateway of one would then talk to
# the other's function service. The choice and the start of what listens on it therefore happen
# under one lock that all checkouts share. The lock is held on descriptor 9: whatever is started
# while it is held and outlives the start (the cluster, the gateway, the function service) must
# be started with `9<&-`, or it would keep the lock for its whole life.

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() { local p=$1; while ! port_free "$p"; do p=$((p + 1)); done; echo "$p"; }

ports_lock_file=${LORNAVI_PORTS_LOCK:-/tmp/lornavi-ports.lock}
ports_lock_wait=${LORNAVI_PORTS_LOCK_WAIT:-600}

# Takes the lock, waiting for another checkout's start to finish (LORNAVI_PORTS_LOCK_WAIT
# seconds at most). A script called while its caller holds it (LORNAVI_PORTS_LOCKED names the
# holder) neither takes nor gives it back.
ports_lock() {
  if [ -n "${LORNAVI_PORTS_LOCKED:-}" ]; then return 0; fi
  # Readable by everyone: a checkout of another user shares the same lock.
  [ -e "$ports_lock_file" ] || (umask 0; : >> "$ports_lock_file") 2>/dev/null || true
  exec 9< "$ports_lock_file" || { echo "cannot open the port lock $ports_lock_file" >&2; return 1; }
  if ! flock -w "$ports_lock_wait" 9; then
    exec 9<&-
    echo "the port lock $ports_lock_file was held elsewhere for $ports_lock_wait s" >&2
    return 1
  fi
  export LORNAVI_PORTS_LOCKED=$$
}

# Gives the lock back, if this script took it.
ports_unlock() {
  if [ "${LORNAVI_PORTS_LOCKED:-}" != "$$" ]; then return 0; fi
  exec 9<&-
  unset LORNAVI_PORTS_LOCKED
}

# The local profile's fixed ports (the gateway's 54321, the update servers' 54380 and 54381) lie in
# Linux's ephemeral range, from which every outgoing connection of any program gets its own port:
# while such a connection lasts, and for a minute after it closes, nothing can listen on that
# port. Where this user may change it (root, as on the CI machines), the ports are kept out of
# that range; elsewhere the callers wait a little for a taken port instead.
reserve_ports() {
  local file=/proc/sys/net/ipv4/ip_local_reserved_ports current list
  [ -w "$file" ] || return 0
  current=$(cat "$file" 2>/dev/null) || return 0
  list=$(IFS=,; echo "$*")
  echo "${current:+$current,}$list" > "$file" 2>/dev/null || true
}
