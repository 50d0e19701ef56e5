# loopback.sh - sourced: Channel Access and PV Access on the loopback address
# only, on the ports given or on the site's.
#   . loopback.sh [port]
# With a port: Channel Access on it (+1 its repeater), PV Access on the port
# + 10 (TCP) and + 11 (UDP searches). Without: the site's ports from the
# environment, EPICS's own where it names none: EPICS_CA_SERVER_PORT 5064,
# EPICS_CA_REPEATER_PORT 5065, EPICS_PVA_SERVER_PORT 5075,
# EPICS_PVA_BROADCAST_PORT 5076 (the servers' EPICS_CAS_SERVER_PORT,
# EPICS_PVAS_SERVER_PORT and EPICS_PVAS_BROADCAST_PORT follow them).
# PV Access also joins its local multicast group 224.0.0.128 on the
# loopback interface, as EPICS's server always does.
export EPICS_CA_ADDR_LIST=127.0.0.1 EPICS_CA_AUTO_ADDR_LIST=NO EPICS_CAS_INTF_ADDR_LIST=127.0.0.1
export EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1 EPICS_CAS_AUTO_BEACON_ADDR_LIST=NO
export EPICS_PVA_ADDR_LIST=127.0.0.1 EPICS_PVA_AUTO_ADDR_LIST=NO EPICS_PVAS_INTF_ADDR_LIST=127.0.0.1
export EPICS_PVAS_BEACON_ADDR_LIST=127.0.0.1 EPICS_PVAS_AUTO_BEACON_ADDR_LIST=NO
if [ -n "${1:-}" ]; then
  export EPICS_CA_SERVER_PORT=$1 EPICS_CA_REPEATER_PORT=$(($1 + 1))
  export EPICS_PVA_SERVER_PORT=$(($1 + 10)) EPICS_PVA_BROADCAST_PORT=$(($1 + 11))
else
  export EPICS_CA_SERVER_PORT=${EPICS_CA_SERVER_PORT:-5064} EPICS_CA_REPEATER_PORT=${EPICS_CA_REPEATER_PORT:-5065}
  export EPICS_PVA_SERVER_PORT=${EPICS_PVA_SERVER_PORT:-5075}
  export EPICS_PVA_BROADCAST_PORT=${EPICS_PVA_BROADCAST_PORT:-5076}
fi
export EPICS_CAS_SERVER_PORT=$EPICS_CA_SERVER_PORT EPICS_PVAS_SERVER_PORT=$EPICS_PVA_SERVER_PORT
export EPICS_PVAS_BROADCAST_PORT=$EPICS_PVA_BROADCAST_PORT

# loopbackSockets <pid>: prints the sockets of the process that listen or
# are bound (ss -lntup), then whether its servers stay on the loopback
# address; fails if a TCP listener, or a UDP socket on the Channel Access
# port, is on another address, or one on the PV Access search port on every
# address. (The PV Access client of an IOC, for its pva links, binds that
# port on each interface's address as well: EPICS 7.0.3.1 has no setting
# for it.)
loopbackSockets() {
  if ! command -v ss >/dev/null; then
    echo "(no ss installed: the sockets not shown)"
    return 0
  fi
  local lines
  lines=$(ss -H -lntup | grep -F "pid=$1," || true)
  echo "$lines"
  awk -v ca="$EPICS_CA_SERVER_PORT" -v pva="$EPICS_PVA_BROADCAST_PORT" '
    { port = $5; sub(/.*:/, "", port); addr = substr($5, 1, length($5) - length(port) - 1) }
    $1 == "tcp" && addr != "127.0.0.1" { bad = bad " tcp " $5 }
    $1 == "udp" && port == ca && addr != "127.0.0.1" { bad = bad " udp " $5 }
    $1 == "udp" && port == pva && (addr == "0.0.0.0" || addr !~ /^[0-9.]+$/) { bad = bad " udp " $5 }
    END {
      if (bad != "") { print "servers not on the loopback address:" bad; exit 1 }
      print "servers on the loopback address only"
    }' <<<"$lines"
}
