# Checks an installed tree of Orvane: every file of package-contents.cmake is
# there, the desktop entry passes desktop-file-validate and starts the
# installed program, and the metainfo passes appstreamcli validate.
#
# CPack runs it on its staging tree before it makes a package. By hand:
#   cmake -DORVANE_STAGE=<tree at the prefix> -DORVANE_PREFIX=<prefix the tree is for>
#         -DORVANE_CONTENTS=<build>/package-contents.cmake -P cmake/OrvanePackageCheck.cmake
if(DEFINED CPACK_ORVANE_CONTENTS)
  set(ORVANE_CONTENTS "${CPACK_ORVANE_CONTENTS}")
  set(ORVANE_PREFIX "${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(ORVANE_STAGE "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
foreach(name ORVANE_CONTENTS ORVANE_PREFIX ORVANE_STAGE)
  if(NOT ${name})
    message(FATAL_ERROR "package check: ${name} is not set")
  endif()
endforeach()
include("${ORVANE_CONTENTS}")

set(missing)
foreach(file ${ORVANE_REQUIRED_FILES})
  if(NOT EXISTS "${ORVANE_STAGE}/${file}" OR IS_DIRECTORY "${ORVANE_STAGE}/${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR "package check: the installation lacks\n  ${missing_text}")
endif()

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
  message(FATAL_ERROR "package check: desktop-file-validate and appstreamcli are needed (scripts/deps installs them)")
endif()

set(entry "${ORVANE_STAGE}/share/applications/${ORVANE_IDENTIFIER}.desktop")
execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${entry}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR output MATCHES "error:")
  message(FATAL_ERROR "package check: desktop-file-validate refuses ${ORVANE_IDENTIFIER}.desktop:\n${output}")
endif()
file(STRINGS "${entry}" exec_lines REGEX "^Exec=")
if(NOT exec_lines STREQUAL "Exec=${ORVANE_PREFIX}/bin/orvane")
  message(FATAL_ERROR "package check: the desktop entry's '${exec_lines}' does not start ${ORVANE_PREFIX}/bin/orvane")
endif()

set(metainfo "${ORVANE_STAGE}/share/metainfo/${ORVANE_IDENTIFIER}.metainfo.xml")
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --strict "${metainfo}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "package check: appstreamcli refuses ${ORVANE_IDENTIFIER}.metainfo.xml:\n${output}")
endif()
# What a software centre shows, beyond what the validator insists on.
file(READ "${metainfo}" metainfo_text)
foreach(element "<summary>" "<description>" "<screenshot type=\"default\">" "<content_rating type=\"oars-1.1\""
                "<release version=\"${ORVANE_VERSION}\"" "<launchable type=\"desktop-id\">${ORVANE_IDENTIFIER}.desktop<")
  string(FIND "${metainfo_text}" "${element}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "package check: ${ORVANE_IDENTIFIER}.metainfo.xml has no ${element}")
  endif()
endforeach()
message(STATUS "package check: ${ORVANE_STAGE} is complete")
