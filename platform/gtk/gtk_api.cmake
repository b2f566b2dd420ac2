# The GTK backend compiles against the GTK stack's headers but links none of its
# libraries: gtk_api.h loads them when the first window is made. This writes the
# redirection of every name in its list to the table.
# Writes <dir>/platform/gtk/<calls> from the X(Library, name) lines of <list>.
function(remvex_gtk_api_calls list calls table dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines REGEX "^ +X\\([A-Za-z0-9]+, [A-Za-z_0-9]+\\)")
  # The lines end in a backslash, which would escape the list's separators.
  string(REPLACE "\\" "" entries "${lines}")
  get_filename_component(from ${list} NAME)
  set(out "// Generated from ${from}: every name of its list calls through the table.\n#pragma once\n")
  foreach(entry ${entries})
    string(REGEX REPLACE "^ +X\\([A-Za-z0-9]+, ([A-Za-z_0-9]+)\\).*" "\\1" name "${entry}")
    string(APPEND out "#undef ${name}\n#define ${name} (::remvex::platform::gtk::api::${table}.${name})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/platform/gtk/${calls} CONTENT "${out}" @ONLY)
endfunction()

function(remvex_gtk_api target)
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/gtk_api_include)
  remvex_gtk_api_calls(${here}/gtk_api.h gtk_api_calls.h table ${dir})
  remvex_gtk_api_calls(${here}/x11_api.h x11_api_calls.h x11 ${dir})
  target_include_directories(${target} PRIVATE ${dir} ${GTK3_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${GTK3_CFLAGS_OTHER})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
