# What `cmake --install` puts under the prefix, in two components:
#   Runtime      the three libraries and webfile, the ini's
#                defaults as a sample, the Windows hosts' README
#   Development  the public headers, the link names, pkg-config and the
#                CMake package NVXWebFileReader
# Every path below is relative to the prefix, so an installed tree can be
# moved as a whole: the libraries find each other, the secret provider and
# nvxfsdk.ini in their own folder, webfile finds them relative to itself,
# and the .pc and CMake files compute the prefix from where they lie.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NVX_PACKAGE_NAME NVXWebFileReader)
# Hosts keep writing #include <NVX_WebFileReader.h>: the headers get a
# folder of their own, which the .pc file and the CMake target add.
set(NVX_INSTALL_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/nvx-webfilereader)
set(NVX_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${NVX_PACKAGE_NAME})
set(NVX_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/libnvx-webfilereader)
if(WIN32)
  # nvxfsdk.ini is read from the folder of NVX_WebFileReader.dll.
  set(NVX_INSTALL_INI_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(NVX_INSTALL_INI_DIR ${NVX_INSTALL_DOC_DIR})
endif()

target_include_directories(NVX_WebFileReader INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${NVX_INSTALL_HEADER_DIR}>)
target_include_directories(nvxWebStorageService INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${NVX_INSTALL_HEADER_DIR}>)

install(TARGETS NVX_WebFileReader nvxWebStorageService
  EXPORT ${NVX_PACKAGE_NAME}Targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
# The secret provider is loaded by name, never linked: no CMake target.
install(TARGETS DodIruzeva
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES include/NVX_WebFileReader.h include/WebStorageService.h
  DESTINATION ${NVX_INSTALL_HEADER_DIR} COMPONENT Development)
# Every setting with its default; a copy beside the library changes nothing
# until a line is edited.
install(FILES cmake/package/nvxfsdk.ini DESTINATION ${NVX_INSTALL_INI_DIR} COMPONENT Runtime)

if(WIN32)
  install(FILES docs/windows.md DESTINATION . RENAME README.md COMPONENT Runtime)
  # webfile.exe beside the DLLs, which Windows looks for in its folder first.
  install(TARGETS webfile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  return()
endif()

# webfile finds the libraries through a run path relative to itself.
file(RELATIVE_PATH NVX_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(webfile PROPERTIES INSTALL_RPATH "\$ORIGIN/${NVX_BIN_TO_LIB}")
install(TARGETS webfile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# CMake package: find_package(NVXWebFileReader) gives
# NVXWebFileReader::NVX_WebFileReader (and ::nvxWebStorageService).
install(EXPORT ${NVX_PACKAGE_NAME}Targets NAMESPACE ${NVX_PACKAGE_NAME}::
  DESTINATION ${NVX_INSTALL_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(cmake/package/${NVX_PACKAGE_NAME}Config.cmake.in
  ${PROJECT_BINARY_DIR}/package/${NVX_PACKAGE_NAME}Config.cmake
  INSTALL_DESTINATION ${NVX_INSTALL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/${NVX_PACKAGE_NAME}ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/${NVX_PACKAGE_NAME}Config.cmake
              ${PROJECT_BINARY_DIR}/package/${NVX_PACKAGE_NAME}ConfigVersion.cmake
  DESTINATION ${NVX_INSTALL_CMAKE_DIR} COMPONENT Development)

# pkg-config: the prefix is computed from the .pc file's own folder.
file(RELATIVE_PATH NVX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" NVX_PC_TO_PREFIX "${NVX_PC_TO_PREFIX}")
file(RELATIVE_PATH NVX_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH NVX_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX}
     ${CMAKE_INSTALL_FULL_INCLUDEDIR}/nvx-webfilereader)
configure_file(cmake/package/nvx-webfilereader.pc.in ${PROJECT_BINARY_DIR}/package/nvx-webfilereader.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/nvx-webfilereader.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
