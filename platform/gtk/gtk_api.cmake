# The GTK backend compiles against the GTK stack's headers but links none of its
# libraries: gtk_api.h loads them when the first window is made. This writes the
# redirection of every name in its list to the table.
function(remvex_gtk_api target)
  set(list_file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gtk_api.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines REGEX "^ +X\\([A-Za-z]+, [A-Za-z_0-9]+\\)")
  # The lines end in a backslash, which would escape the list's separators.
  string(REPLACE "\\" "" entries "${lines}")
  set(out "// Generated from gtk_api.h: every name of its list calls through the table.\n#pragma once\n")
  foreach(entry ${entries})
    string(REGEX REPLACE "^ +X\\([A-Za-z]+, ([A-Za-z_0-9]+)\\).*" "\\1" name "${entry}")
    string(APPEND out "#undef ${name}\n#define ${name} (::remvex::platform::gtk::api::table.${name})\n")
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/gtk_api_include)
  file(CONFIGURE OUTPUT ${dir}/platform/gtk/gtk_api_calls.h CONTENT "${out}" @ONLY)
  target_include_directories(${target} PRIVATE ${dir} ${GTK3_INCLUDE_DIRS})
  target_compile_options(${target} PRIVATE ${GTK3_CFLAGS_OTHER})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
