# The Windows desktop services and the programs their tests need under Wine.
# Included by the top-level CMakeLists.txt after the feature folders, in a
# Windows build only.
#
#   orvane_notify_win   toasts through the Windows Runtime (notify/delivery_win.cpp)
#   orvane_window_win   the opener through the shell's execute service (window/opener_win.cpp)
#   orvane_app_win      the single-instance guard's mutex and message window (app/single_instance_win.cpp)
#
# Test helpers, built next to the unit-test programs (tests/unit/<module>_win):
#   orvane_toast_standin.dll   stands in for the toast service and the XML
#                              document, which Wine lacks (tests/win/toast_standin)
#   orvane_handler_probe.exe   a desktop handler that logs what it was given
#   orvane_instance_probe.exe  later instances and hostile senders

orvane_library(orvane_notify_win
  SOURCES "${CMAKE_SOURCE_DIR}/notify/delivery_win.cpp"
  LIBS orvane_notify runtimeobject ole32)
orvane_library(orvane_window_win
  SOURCES "${CMAKE_SOURCE_DIR}/window/opener_win.cpp"
  LIBS orvane_window shell32 ole32)
orvane_library(orvane_app_win
  SOURCES "${CMAKE_SOURCE_DIR}/app/single_instance_win.cpp" "${CMAKE_SOURCE_DIR}/app/single_instance_payload.cpp"
  LIBS orvane_base user32 advapi32 shell32)

if(ORVANE_BUILD_TESTS)
  set(orvane_win_test_dir "${CMAKE_BINARY_DIR}/tests")

  add_library(orvane_toast_standin SHARED "${CMAKE_SOURCE_DIR}/tests/win/toast_standin/toast_standin.cpp")
  target_include_directories(orvane_toast_standin PRIVATE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(orvane_toast_standin PRIVATE runtimeobject ole32 orvane_warnings)
  # Its exports are defined without a prior declaration on purpose. (A source
  # option comes after the warnings the target links in, so it wins.)
  set_source_files_properties("${CMAKE_SOURCE_DIR}/tests/win/toast_standin/toast_standin.cpp"
    PROPERTIES COMPILE_OPTIONS -Wno-missing-declarations)
  set_target_properties(orvane_toast_standin PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${orvane_win_test_dir}")

  add_executable(orvane_handler_probe WIN32 "${CMAKE_SOURCE_DIR}/tests/win/handler_probe/handler_probe.cpp")
  target_link_libraries(orvane_handler_probe PRIVATE shell32 orvane_warnings)
  if(MINGW)
    target_link_options(orvane_handler_probe PRIVATE -municode)
  endif()
  set_target_properties(orvane_handler_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${orvane_win_test_dir}")

  add_executable(orvane_instance_probe "${CMAKE_SOURCE_DIR}/tests/win/instance_probe/instance_probe.cpp")
  target_link_libraries(orvane_instance_probe PRIVATE orvane_app_win orvane_warnings)
  set_target_properties(orvane_instance_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${orvane_win_test_dir}")

  # Each unit-test program gets its helper built with it; the programs are
  # made later, in tests/, so this runs once the whole tree is read.
  function(orvane_win_test_helpers)
    foreach(pair "unit_notify_win:orvane_toast_standin" "unit_window_win:orvane_handler_probe"
        "unit_app_win:orvane_instance_probe")
      string(REPLACE ":" ";" pair "${pair}")
      list(GET pair 0 test_program)
      list(GET pair 1 helper)
      if(TARGET ${test_program})
        add_dependencies(${test_program} ${helper})
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL orvane_win_test_helpers)
endif()
