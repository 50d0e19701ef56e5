# Makefile at top of application tree
#
# `make` builds the driver library the EPICS way into this tree:
# lib/$(EPICS_HOST_ARCH)/libdrvKel.so, include/erapi.h and dbd/drvKel.dbd,
# found by other modules that name this top in their RELEASE files. Every
# *App folder and iocBoot are built when present.
TOP = .
include $(TOP)/configure/CONFIG

# Directories to build, any order
DIRS += configure
DIRS += $(wildcard *Sup)
DIRS += $(wildcard *App)
DIRS += $(wildcard *Top)
DIRS += $(wildcard iocBoot)

# The operator screens' folder goes with the other installed folders.
UNINSTALL_DIRS += $(INSTALL_LOCATION)/op

# The build order is controlled by these dependency rules:

# All dirs except configure depend on configure
$(foreach dir, $(filter-out configure, $(DIRS)), \
    $(eval $(dir)_DEPEND_DIRS += configure))

# Any *App dirs depend on all *Sup dirs
$(foreach dir, $(filter %App, $(DIRS)), \
    $(eval $(dir)_DEPEND_DIRS += $(filter %Sup, $(DIRS))))

# Every other *App links the driver library or includes its header
$(foreach dir, $(filter-out kelApp, $(filter %App, $(DIRS))), \
    $(eval $(dir)_DEPEND_DIRS += $(filter kelApp, $(DIRS))))

# The console (kelConsoleApp) and the device support (kelDevApp) stand on
# the board table (kelBoardApp)
kelConsoleApp_DEPEND_DIRS += $(filter kelBoardApp, $(DIRS))
kelDevApp_DEPEND_DIRS += $(filter kelBoardApp, $(DIRS))

# An IOC application (*IocApp) links the libraries of all the other *App dirs
$(foreach dir, $(filter %IocApp, $(DIRS)), \
    $(eval $(dir)_DEPEND_DIRS += $(filter-out %IocApp, $(filter %App, $(DIRS)))))

# Any *Top dirs depend on all *Sup and *App dirs
$(foreach dir, $(filter %Top, $(DIRS)), \
    $(eval $(dir)_DEPEND_DIRS += $(filter %Sup %App, $(DIRS))))

# iocBoot depends on all *App dirs
iocBoot_DEPEND_DIRS += $(filter %App,$(DIRS))

include $(TOP)/configure/RULES_TOP
