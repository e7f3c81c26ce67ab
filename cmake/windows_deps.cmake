# Third-party libraries of the Windows build. libcurl (over Schannel) and
# pugixml are static libraries cross-built from Debian's source packages by
# scripts/windeps.sh; spdlog and fmt are used header-only from Debian's
# headers. OpenSSL is not used on Windows (the service hashes with BCrypt).

set(NVX_WINDEPS_PREFIX "" CACHE PATH
    "Folder with include/ and lib/ of the Windows third-party builds (scripts/windeps.sh prints it)")
if(NOT EXISTS "${NVX_WINDEPS_PREFIX}/lib/libcurl.a" OR NOT EXISTS "${NVX_WINDEPS_PREFIX}/lib/libpugixml.a")
  message(FATAL_ERROR "NVX_WINDEPS_PREFIX must name the output of scripts/windeps.sh "
                      "(got '${NVX_WINDEPS_PREFIX}')")
endif()

# Only the two header trees become visible, never /usr/include as a whole:
# it holds the Linux C library's headers.
set(NVX_WIN_HEADER_DIR ${CMAKE_BINARY_DIR}/windeps-headers)
file(MAKE_DIRECTORY ${NVX_WIN_HEADER_DIR})
foreach(tree spdlog fmt)
  if(NOT EXISTS ${NVX_WIN_HEADER_DIR}/${tree})
    file(CREATE_LINK /usr/include/${tree} ${NVX_WIN_HEADER_DIR}/${tree} SYMBOLIC)
  endif()
endforeach()
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${NVX_WIN_HEADER_DIR}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${NVX_WINDEPS_PREFIX}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${NVX_WINDEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;secur32;bcrypt;advapi32;iphlpapi")

add_library(pugixml::pugixml STATIC IMPORTED)
set_target_properties(pugixml::pugixml PROPERTIES
  IMPORTED_LOCATION ${NVX_WINDEPS_PREFIX}/lib/libpugixml.a
  INTERFACE_INCLUDE_DIRECTORIES ${NVX_WINDEPS_PREFIX}/include)

# GoogleTest has no Windows build in Debian; its sources do.
if(NVX_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
