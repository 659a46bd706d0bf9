# The libraries of the Windows build, built or unpacked by scripts/deps into
# ORVANE_WIN_DEPS_DIR (see cmake/mingw-w64-x86_64.cmake), presented under the
# same target names the Linux build gets from pkg-config and CMake packages.
if(NOT EXISTS "${ORVANE_WIN_DEPS_DIR}/include/pcre2.h")
  message(FATAL_ERROR "Windows dependencies not found in ${ORVANE_WIN_DEPS_DIR}: run scripts/deps first")
endif()

function(orvane_win_static_library target)
  cmake_parse_arguments(arg "" "" "NAMES;DEFINES;LINK" ${ARGN})
  set(locations)
  foreach(name ${arg_NAMES})
    unset(found CACHE)
    find_library(found NAMES ${name} PATHS "${ORVANE_WIN_DEPS_DIR}/lib" NO_DEFAULT_PATH)
    if(NOT found)
      message(FATAL_ERROR "${name} not found in ${ORVANE_WIN_DEPS_DIR}/lib: run scripts/deps first")
    endif()
    list(APPEND locations "${found}")
    unset(found CACHE)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_WIN_DEPS_DIR}/include"
    INTERFACE_LINK_LIBRARIES "${locations};${arg_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}")
endfunction()

orvane_win_static_library(PkgConfig::PCRE2 NAMES libpcre2-8.a DEFINES PCRE2_STATIC)
orvane_win_static_library(PkgConfig::BROTLI NAMES libbrotlidec-static.a libbrotlienc-static.a libbrotlicommon-static.a)

foreach(target nlohmann_json::nlohmann_json tl::expected)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_WIN_DEPS_DIR}/include")
endforeach()

# The WebView2 SDK: headers, and the loader DLL shipped beside the program.
set(ORVANE_WEBVIEW2_DIR "${ORVANE_WIN_DEPS_DIR}/../nuget/microsoft.web.webview2/1.0.3719.77" CACHE PATH
  "Restored Microsoft.Web.WebView2 NuGet package (scripts/deps)")
get_filename_component(ORVANE_WEBVIEW2_DIR "${ORVANE_WEBVIEW2_DIR}" ABSOLUTE)
if(NOT EXISTS "${ORVANE_WEBVIEW2_DIR}/build/native/include/WebView2.h")
  message(FATAL_ERROR "WebView2 SDK not found in ${ORVANE_WEBVIEW2_DIR}: run scripts/deps first")
endif()
set(ORVANE_WEBVIEW2_LOADER "${ORVANE_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll")
