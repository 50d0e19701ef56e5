# loopback.sh - sourced with a port: Channel Access and PV Access on the
# loopback address only, Channel Access on the port given (+1 its repeater),
# PV Access on the port + 10 (TCP) and + 11 (UDP searches).
#   . loopback.sh <port>
export EPICS_CA_ADDR_LIST=127.0.0.1 EPICS_CA_AUTO_ADDR_LIST=NO EPICS_CAS_INTF_ADDR_LIST=127.0.0.1
export EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1 EPICS_CAS_AUTO_BEACON_ADDR_LIST=NO
export EPICS_CA_SERVER_PORT=$1 EPICS_CAS_SERVER_PORT=$1 EPICS_CA_REPEATER_PORT=$(($1 + 1))
export EPICS_PVA_ADDR_LIST=127.0.0.1 EPICS_PVA_AUTO_ADDR_LIST=NO EPICS_PVAS_INTF_ADDR_LIST=127.0.0.1
export EPICS_PVAS_BEACON_ADDR_LIST=127.0.0.1 EPICS_PVAS_AUTO_BEACON_ADDR_LIST=NO
export EPICS_PVA_SERVER_PORT=$(($1 + 10)) EPICS_PVA_BROADCAST_PORT=$(($1 + 11))
