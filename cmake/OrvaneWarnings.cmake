# Strict warnings for our own targets; -Werror when CI is set.
add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE
  -Wall -Wextra -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
  $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  target_compile_options(orvane_warnings INTERFACE -Werror)
endif()
if(ORVANE_BUILD_FUZZ)
  # Every library built for the fuzz targets carries the fuzzer's coverage
  # hooks and both sanitizers; the targets themselves link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# orvane_library(NAME SOURCES... [LIBS ...]): a library of ours with the warnings.
function(orvane_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${ORVANE_GENERATED_DIR}")
  target_link_libraries(${name} PUBLIC ${arg_LIBS} PRIVATE orvane_warnings)
endfunction()
