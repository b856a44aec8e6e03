# Runs the window program with each command line below, with no display at all
# (no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM), and checks its exit
# code, standard output and standard error. A program that tried to open its
# window here would fail to find a display instead.
#   cmake -DMANAGER=<korvane-manager> -DVERSION=<x.y.z> -P command_line_test.cmake
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})

string(REPLACE "." "\\." version_re "${VERSION}")
set(version_line "^korvane-manager ${version_re}\n$")
set(help_text "^Usage: korvane-manager \\[options\\]\n.*Korvane Manager: .*-h, --help .*-v, --version ")

# expect(<exit code> <stdout regex> <stderr regex> [LACKS <text>] ARGS <arguments>...)
function(expect exit_code stdout_re stderr_re)
  cmake_parse_arguments(ARG "" "LACKS" "ARGS" ${ARGN})
  execute_process(COMMAND ${MANAGER} ${ARG_ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 30)
  set(fault "")
  if(NOT rc STREQUAL exit_code)
    string(APPEND fault " exit code ${rc}, expected ${exit_code};")
  endif()
  if(NOT out MATCHES "${stdout_re}")
    string(APPEND fault " standard output does not match '${stdout_re}';")
  endif()
  if(NOT err MATCHES "${stderr_re}")
    string(APPEND fault " standard error does not match '${stderr_re}';")
  endif()
  if(ARG_LACKS AND out MATCHES "${ARG_LACKS}")
    string(APPEND fault " standard output mentions '${ARG_LACKS}';")
  endif()
  if(fault)
    message(SEND_ERROR "korvane-manager ${ARG_ARGS}:${fault}\n--- stdout:\n${out}--- stderr:\n${err}---")
  endif()
endfunction()

expect(0 "${version_line}" "^$" ARGS --version)
expect(0 "${version_line}" "^$" ARGS -v)
# The toolkit's own options are accepted (they are for QApplication) and not listed.
expect(0 "${help_text}" "^$" LACKS "platform|stylesheet|reverse" ARGS --help)
expect(0 "${help_text}" "^$" ARGS -h)
expect(0 "${version_line}" "^$" ARGS -platform xcb --version)
expect(0 "${help_text}" "^$" ARGS --version --help)
# Anything else is refused before a window is attempted.
expect(2 "^$" "^korvane-manager: Unknown option 'bogus'\\.\nTry 'korvane-manager --help'\\.\n$" ARGS --bogus)
expect(2 "^$" "^korvane-manager: Unknown options: x, y\\.\n" ARGS -x -y)
expect(2 "^$" "^korvane-manager: Unexpected argument 'extra'\\.\n" ARGS extra)
expect(2 "^$" "^korvane-manager: Missing value after '-platform'\\.\n" ARGS -platform)
