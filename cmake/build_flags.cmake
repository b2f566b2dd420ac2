# remvex_build_flags: the compile and link options every remvex target uses,
# as usage requirements. remvex_win32 links it publicly, so everything built on
# the platform layer gets it; a target that does not use the platform links it
# itself.
add_library(remvex_build_flags INTERFACE)
target_compile_features(remvex_build_flags INTERFACE cxx_std_20)
target_compile_options(remvex_build_flags INTERFACE
  -Wall -Wextra -Wno-missing-field-initializers
  $<$<BOOL:${REMVEX_WERROR}>:-Werror>)
# One section per function and object, so that a program's link can drop what
# it never calls (the uninstaller's copy into the temp folder is smaller).
target_compile_options(remvex_build_flags INTERFACE -ffunction-sections -fdata-sections)

# GCC 12 reports overlapping copies inside libstdc++'s string concatenation
# when it inlines them in optimised builds (GCC bug 105651); the warning is
# false there. Unoptimised builds keep it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(remvex_build_flags INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()

if(REMVEX_SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_compile_options(remvex_build_flags INTERFACE ${sanitize_flags} -fno-omit-frame-pointer)
  target_link_options(remvex_build_flags INTERFACE ${sanitize_flags})
endif()

if(REMVEX_TSAN)
  target_compile_options(remvex_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(remvex_build_flags INTERFACE -fsanitize=thread)
endif()
