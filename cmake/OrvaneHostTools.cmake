# In a cross build the generators of tools/ must run on the build machine:
# they are configured here as a project of their own with the build machine's
# compiler, rebuilt on every build (a no-op when nothing changed), and known
# to the rest of the build as imported executables of the usual names.
set(host_tools_dir "${CMAKE_BINARY_DIR}/host-tools")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${CMAKE_SOURCE_DIR}/tools" -B "${host_tools_dir}" -G "${CMAKE_GENERATOR}"
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=c++
  RESULT_VARIABLE host_tools_result OUTPUT_QUIET)
if(NOT host_tools_result EQUAL 0)
  message(FATAL_ERROR "configuring the build-time tools for the build machine failed")
endif()
set(host_tool_files)
foreach(tool embed_text asset_table ico_pack)
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION "${host_tools_dir}/${tool}")
  list(APPEND host_tool_files "${host_tools_dir}/${tool}")
endforeach()
add_custom_target(host_tools ALL
  COMMAND ${CMAKE_COMMAND} --build "${host_tools_dir}"
  BYPRODUCTS ${host_tool_files}
  COMMENT "Building the build-time tools for the build machine"
  VERBATIM)
