# EPICS Base, as imported targets: the one Base that the library, its hosts
# and every test are built against.
#
#   EpicsBase::headers  its headers (include/, the OS and compiler folders)
#   EpicsBase::Com      libCom: threads, the error log, the IOC shell
#   EpicsBase::ca       the Channel Access client library
#   EpicsBase::dbCore   the IOC database
#   EpicsBase::dbRecStd the standard record types and device support
#   EPICS_BASE_COM_LIBRARY  libCom's file
#
# EPICS_BASE names the installation (tools/epicsBase.sh prints the one that
# the set-up builds); EPICS_HOST_ARCH its architecture folder.
if(NOT EPICS_BASE AND DEFINED ENV{EPICS_BASE})
  set(EPICS_BASE "$ENV{EPICS_BASE}" CACHE PATH "The EPICS Base to build against" FORCE)
endif()
if(NOT EPICS_BASE OR NOT EXISTS "${EPICS_BASE}/include/epicsVersion.h")
  message(FATAL_ERROR "EPICS_BASE='${EPICS_BASE}' is no EPICS Base: give -DEPICS_BASE=<path> "
                      "(bash tools/setup.sh builds one and passes it)")
endif()
if(NOT EPICS_HOST_ARCH)
  set(EPICS_HOST_ARCH linux-x86_64 CACHE STRING "The EPICS host architecture of EPICS_BASE")
endif()
set(EPICS_BASE_LIB_DIR "${EPICS_BASE}/lib/${EPICS_HOST_ARCH}")
set(EPICS_BASE_BIN_DIR "${EPICS_BASE}/bin/${EPICS_HOST_ARCH}")

# EPICS Base keeps one folder of compiler definitions per compiler family
# and installs only that of the compiler it was built with; a Base built in
# its source tree still has the others there.
foreach(family gcc clang)
  find_path(EPICS_BASE_COMPILER_${family} compilerSpecific.h NO_DEFAULT_PATH NO_CACHE
    PATHS "${EPICS_BASE}/include/compiler/${family}" "${EPICS_BASE}/modules/libcom/src/osi/compiler/${family}")
endforeach()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(EPICS_BASE_COMPILER_DIR "${EPICS_BASE_COMPILER_clang}")
else()
  set(EPICS_BASE_COMPILER_DIR "${EPICS_BASE_COMPILER_gcc}")
endif()
if(NOT EPICS_BASE_COMPILER_DIR)
  message(FATAL_ERROR "EPICS Base at ${EPICS_BASE} has no compiler definitions for ${CMAKE_CXX_COMPILER_ID}")
endif()

add_library(EpicsBase::headers INTERFACE IMPORTED)
set_target_properties(EpicsBase::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
  "${EPICS_BASE}/include;${EPICS_BASE}/include/os/Linux;${EPICS_BASE_COMPILER_DIR}")

foreach(lib Com ca dbCore dbRecStd)
  file(GLOB soname "${EPICS_BASE_LIB_DIR}/lib${lib}.so.*")
  if(NOT soname)
    message(FATAL_ERROR "EPICS Base at ${EPICS_BASE} has no shared lib${lib} in ${EPICS_BASE_LIB_DIR}")
  endif()
  list(GET soname 0 soname)
  add_library(EpicsBase::${lib} SHARED IMPORTED)
  set_target_properties(EpicsBase::${lib} PROPERTIES
    IMPORTED_LOCATION "${soname}"
    INTERFACE_LINK_LIBRARIES EpicsBase::headers)
endforeach()
# libCom's file, which the library's consumers link (drvKel.pc, drvKelConfig.cmake).
get_target_property(EPICS_BASE_COM_LIBRARY EpicsBase::Com IMPORTED_LOCATION)
set_property(TARGET EpicsBase::ca APPEND PROPERTY INTERFACE_LINK_LIBRARIES EpicsBase::Com)
set_property(TARGET EpicsBase::dbCore APPEND PROPERTY INTERFACE_LINK_LIBRARIES EpicsBase::ca)
set_property(TARGET EpicsBase::dbRecStd APPEND PROPERTY INTERFACE_LINK_LIBRARIES EpicsBase::dbCore)
