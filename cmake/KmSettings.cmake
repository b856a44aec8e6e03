# The build-time settings of the manager. They are validated here and written
# into one generated header (km/build_settings.h), read only by local/settings.cpp,
# which is built into a small library of its own (km_settings_library).
set(KM_SETTINGS_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in)

set(KM_SERVER_BASE "http://127.0.0.1:8642/" CACHE STRING "Base address of the download service, ending in /")
set(KM_PUBLIC_FOLDER "p7Qx2Lm9Vc4Rt8Nb1Zk6Hw3Jd5Fs0GyA" CACHE STRING "Public content folder on the service: 32 letters and digits")
set(KM_CLIENT_PREFIX "KMW3" CACHE STRING "Client prefix put in front of the customer key: exactly 4 characters")
set(KM_NEW_VERSION_PAGE "http://127.0.0.1:8642/downloads/KorvaneManager.dmg" CACHE STRING "Page opened when a newer manager exists")
set(KM_MAKER_NAME "Quendal Audio" CACHE STRING "Maker name shown in the footer")
set(KM_MAKER_WEB "www.quendal.example" CACHE STRING "Maker web address shown in the footer")
set(KM_RELEASE_KEYS "" CACHE STRING
    "Public keys of the maker's release list (the \"RW...\" line of a minisign .pub file), separated by ';'; empty: no signed list is asked for")

function(km_check_server_base address)
  if(NOT address MATCHES "^https?://[^/]+(/.*)?/$")
    message(FATAL_ERROR "KM_SERVER_BASE must be an http:// or https:// address ending in '/', got '${address}'")
  endif()
endfunction()
km_check_server_base("${KM_SERVER_BASE}")
if(NOT KM_PUBLIC_FOLDER MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "KM_PUBLIC_FOLDER must be 32 letters and digits, got '${KM_PUBLIC_FOLDER}'")
endif()
string(LENGTH "${KM_PUBLIC_FOLDER}" _km_len)
if(NOT _km_len EQUAL 32)
  message(FATAL_ERROR "KM_PUBLIC_FOLDER must be exactly 32 letters and digits, got ${_km_len} characters")
endif()
string(LENGTH "${KM_CLIENT_PREFIX}" _km_len)
if(NOT _km_len EQUAL 4)
  message(FATAL_ERROR "KM_CLIENT_PREFIX must be exactly 4 characters, got '${KM_CLIENT_PREFIX}' (${_km_len})")
endif()
if(KM_NEW_VERSION_PAGE STREQUAL "")
  message(FATAL_ERROR "KM_NEW_VERSION_PAGE must not be empty")
endif()
if(NOT KM_RELEASE_KEYS MATCHES "^[A-Za-z0-9+/=; ]*$")
  message(FATAL_ERROR "KM_RELEASE_KEYS must hold minisign public keys (\"RW...\") separated by ';', got '${KM_RELEASE_KEYS}'")
endif()
foreach(_km_var KM_SERVER_BASE KM_PUBLIC_FOLDER KM_CLIENT_PREFIX KM_NEW_VERSION_PAGE KM_MAKER_NAME KM_MAKER_WEB KM_RELEASE_KEYS)
  if("${${_km_var}}" MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${_km_var} must not contain a double quote or a backslash")
  endif()
endforeach()

# km_write_build_settings(<folder> [SERVER_BASE <address>]): writes
# <folder>/km/build_settings.h from the settings above; SERVER_BASE replaces
# the server base address (a test build of the manager uses that).
function(km_write_build_settings folder)
  cmake_parse_arguments(ARG "" "SERVER_BASE" "" ${ARGN})
  if(ARG_SERVER_BASE)
    km_check_server_base("${ARG_SERVER_BASE}")
    set(KM_SERVER_BASE "${ARG_SERVER_BASE}")
  endif()
  configure_file(${KM_SETTINGS_TEMPLATE} ${folder}/km/build_settings.h @ONLY)
endfunction()

# km_settings_library(<name> [SERVER_BASE <address>]): local/settings.cpp
# built with its own generated header, from the settings above (SERVER_BASE as
# for km_write_build_settings). Only this library sees the header.
function(km_settings_library name)
  set(_folder ${CMAKE_CURRENT_BINARY_DIR}/${name}-generated)
  km_write_build_settings(${_folder} ${ARGN})
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/local/settings.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} PRIVATE ${_folder})
  target_link_libraries(${name} PRIVATE km_options)
endfunction()
