# Packages made by cpack from the install rules (cmake/install.cmake):
#   Linux    cpack -G DEB in the build folder: libnvx-webfilereader (the
#            libraries and webfile) and libnvx-webfilereader-dev (headers,
#            link names, pkg-config, CMake package); dependencies from
#            dpkg-shlibdeps
#   Windows  cpack -G ZIP in the mingw build folder (scripts/package_windows.sh):
#            one zip with the DLLs, import libraries, headers, nvxfsdk.ini and
#            README.md, laid out as the prefix is
set(CPACK_PACKAGE_NAME nvx-webfilereader)
set(CPACK_PACKAGE_VENDOR "NVX")
set(CPACK_PACKAGE_CONTACT "NVX WebFileReader maintainers <webfilereader@nvx.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_STRIP_FILES ON)
# cpack installs what is built; it does not build the rest of the tree (the
# Windows build makes only the DLLs and the programs run under Wine).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_PACKAGE_FILE_NAME NVX_WebFileReader-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The runtime package ships its own shlibs file (and ldconfig triggers):
  # packages built against it depend on libnvx-webfilereader (>= 1.0.0).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libnvx-webfilereader)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libnvx-webfilereader-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
  # First line: the synopsis.
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Remote objects (S3, OSS, HTTP) read and written as files
libNVX_WebFileReader, its storage service and secret provider, and the
webfile command-line tool.")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Remote objects (S3, OSS, HTTP) as files - development files
The headers, the pkg-config file nvx-webfilereader and the CMake package
NVXWebFileReader, for building hosts of libNVX_WebFileReader.")
endif()

include(CPack)
