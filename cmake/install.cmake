# Installation: the library with its SONAME links, the public header, the
# database definition for IOCs, a pkg-config file and a CMake package; and
# the simulated board, for testing programs without hardware.
include(CMakePackageConfigHelpers)
set(KEL_DBD_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/drvKel/dbd)
set(KEL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/drvKel)

install(TARGETS drvKel EXPORT drvKelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/kelApp/src/drvKel.dbd DESTINATION ${KEL_DBD_INSTALL_DIR} OPTIONAL)
install(EXPORT drvKelTargets NAMESPACE drvKel:: DESTINATION ${KEL_CMAKE_INSTALL_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/drvKelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/drvKelConfig.cmake
  INSTALL_DESTINATION ${KEL_CMAKE_INSTALL_DIR}
  PATH_VARS KEL_DBD_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/drvKelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/drvKelConfig.cmake ${PROJECT_BINARY_DIR}/drvKelConfigVersion.cmake
  DESTINATION ${KEL_CMAKE_INSTALL_DIR})

# The pkg-config file finds the prefix from its own place, so that a tree
# installed with `cmake --install --prefix` (or moved) is found where it is.
file(RELATIVE_PATH KEL_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KEL_PC_TO_PREFIX "${KEL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/drvKel.pc.in ${PROJECT_BINARY_DIR}/drvKel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/drvKel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET kelsim)
  file(GLOB KEL_SIM_HEADERS ${PROJECT_SOURCE_DIR}/kelSimApp/src/kelsim*.h)
  install(TARGETS kelsim LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${KEL_SIM_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/kelSimApp/src/kernel/kelsim-gdb.py DESTINATION ${CMAKE_INSTALL_DATADIR}/kelsim)
endif()

# The board table with its header, the console commands, and the device
# support with its templates and their request files, for IOCs built with
# CMake against the installed tree.
install(TARGETS kelBoard kelConsole devKel LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/kelBoardApp/src/kelBoards.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/kelConsoleApp/src/kelConsole.dbd ${PROJECT_SOURCE_DIR}/kelDevApp/src/devKel.dbd
  DESTINATION ${KEL_DBD_INSTALL_DIR})
file(GLOB KEL_TEMPLATES ${PROJECT_SOURCE_DIR}/kelDevApp/Db/*.db ${PROJECT_SOURCE_DIR}/kelDevApp/Db/*.template
  ${PROJECT_SOURCE_DIR}/kelDevApp/Db/*.substitutions ${PROJECT_SOURCE_DIR}/kelDevApp/Db/*.req)
install(FILES ${KEL_TEMPLATES} DESTINATION ${CMAKE_INSTALL_DATADIR}/drvKel/db)
# The operator screens, beside the templates.
file(GLOB KEL_SCREENS ${PROJECT_SOURCE_DIR}/kelDevApp/op/bob/*.bob)
install(FILES ${KEL_SCREENS} DESTINATION ${CMAKE_INSTALL_DATADIR}/drvKel/op/bob)
