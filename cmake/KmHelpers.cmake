# km_library(<name> [SOURCES <files>...] [LINK <targets>...] [PRIVATE <targets>...]):
# a static library made of the given sources, or of every .cpp of the calling
# folder. LINK is passed on to its users; PRIVATE (a third-party library its
# headers do not show) is not.
function(km_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;PRIVATE" ${ARGN})
  if(ARG_SOURCES)
    set(_srcs ${ARG_SOURCES})
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC km_options ${ARG_LINK} PRIVATE ${ARG_PRIVATE})
endfunction()

# km_test(<name> LINK <targets>... [SOURCES <files>...]): one GoogleTest program
# made of every .cpp of the calling folder (or SOURCES), registered with CTest.
function(km_test name)
  cmake_parse_arguments(ARG "" "" "LINK;SOURCES;LABELS" ${ARGN})
  if(ARG_SOURCES)
    set(_srcs ${ARG_SOURCES})
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE km_options ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
