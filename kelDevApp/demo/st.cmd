# st.cmd - the example IOC with the board's records: the templates of the
# example substitutions file on board evr0, the board's time as EPICS time
# and the link's time as the IOC's current time.
# Run from the IOC's iocBoot/iockel folder (its envPaths); mainJob.sh runs
# it on the simulated board. Macros:
#   KEL_NODE   the board's device node (default /dev/kel-sim0)
#   KEL_DB     the folder of the templates (default $(TOP)/db)
#   KEL_EPOCH  POSIX time of the board's second 0 (default 0: the seconds
#              counter counts POSIX seconds)

on error break

< envPaths

cd "${TOP}"

dbLoadDatabase "dbd/kelIoc.dbd"
kelIoc_registerRecordDeviceDriver pdbbase

# The IOC owns the board: it takes it over, so that the enables a run killed
# with the board open left behind never make this one a guest; a diagnostic
# program beside it opens the node without takeover.
kelOpen evr0 $(KEL_NODE=/dev/kel-sim0) takeover
# The timestamp counter ticks at the board's rate: its event clock (the
# ClockHz record) over its divider.
kelTimeConfig evr0 0 $(KEL_EPOCH=0)

epicsEnvSet("EPICS_DB_INCLUDE_PATH", "$(KEL_DB=$(TOP)/db)")
dbLoadTemplate "$(KEL_DB=$(TOP)/db)/kelExample.substitutions"

cd "${TOP}/iocBoot/${IOC}"
iocInit
