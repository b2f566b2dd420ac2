# Compiles a resource script with windres and embeds the result in a target.
#
# The .res file goes, unchanged, into an ELF section named .rsrc between the
# symbols remvex_rsrc_begin and remvex_rsrc_end: the program finds its own
# resources through the symbols, and other programs find them by reading the
# section from the file (GetFileVersionInfoW).
find_program(REMVEX_WINDRES NAMES i686-w64-mingw32-windres windres REQUIRED)

function(remvex_add_resources target rc_file)
  get_filename_component(rc_dir ${rc_file} DIRECTORY)
  get_filename_component(rc_name ${rc_file} NAME_WE)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${target}.${rc_name}.res)
  set(embed ${CMAKE_CURRENT_BINARY_DIR}/${target}.${rc_name}.res.c)
  # The script may name any file beside it (icon, manifest) and the shared ids.
  file(GLOB rc_inputs CONFIGURE_DEPENDS ${rc_dir}/*)
  # windres hands the preprocessor's paths to a shell: they are given relative to the
  # script's folder, so that no character of the checkout's path is read as shell text.
  file(RELATIVE_PATH source_from_rc ${rc_dir} ${CMAKE_SOURCE_DIR})
  if(source_from_rc STREQUAL "")
    set(source_from_rc .)
  endif()
  add_custom_command(
    OUTPUT ${res}
    COMMAND ${REMVEX_WINDRES} --preprocessor=cpp --preprocessor-arg=-P -c 65001
            -I ${source_from_rc} -I . -O res -i ${rc_name}.rc -o ${res}
    WORKING_DIRECTORY ${rc_dir}
    DEPENDS ${rc_inputs} ${CMAKE_SOURCE_DIR}/ui/resource.h
    COMMENT "Compiling resources ${rc_name}.rc for ${target}"
    VERBATIM)
  file(WRITE ${embed}.in
    "/* Generated: embeds ${rc_name}.res. */\n"
    "__asm__(\".section .rsrc,\\\"a\\\"\\n\"\n"
    "        \".balign 16\\n\"\n"
    "        \".globl remvex_rsrc_begin\\n\"\n"
    "        \".hidden remvex_rsrc_begin\\n\"\n"
    "        \"remvex_rsrc_begin:\\n\"\n"
    "        \".incbin \\\"${res}\\\"\\n\"\n"
    "        \".globl remvex_rsrc_end\\n\"\n"
    "        \".hidden remvex_rsrc_end\\n\"\n"
    "        \"remvex_rsrc_end:\\n\"\n"
    "        \".previous\\n\");\n")
  configure_file(${embed}.in ${embed} COPYONLY)
  set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${res})
  target_sources(${target} PRIVATE ${embed})
endfunction()
