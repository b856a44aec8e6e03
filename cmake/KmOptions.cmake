# One interface target that carries the language level, warnings and sanitizers.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_library(km_options INTERFACE)
target_compile_features(km_options INTERFACE cxx_std_20)
target_compile_options(km_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wno-missing-field-initializers)
if(KM_WERROR)
  target_compile_options(km_options INTERFACE -Werror)
endif()

if(KM_SANITIZE)
  string(REPLACE ";" "," _km_san "${KM_SANITIZE}")
  # Sanitizers go on every target, third-party objects included, so that
  # instrumented and plain code never mix.
  add_compile_options(-fsanitize=${_km_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_km_san})
else()
  # Release programs (the packaged ones) get the hardening Debian gives its own:
  # checked string and memory calls, stack guards, relocations read-only and
  # resolved at start.
  add_compile_definitions($<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
  add_compile_options($<$<CONFIG:Release>:-fstack-protector-strong>)
  add_link_options($<$<CONFIG:Release>:-Wl,-z,relro,-z,now>)
endif()

find_package(Threads REQUIRED)
