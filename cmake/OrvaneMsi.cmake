# Builds the Windows installer (MSI) of Orvane with wixl, from Debian's wixl
# package, and adds the Start-menu shortcut's System.AppUserModel.ID (the
# MsiShortcutProperty table, which wixl does not write) with msibuild.
#
#   cmake -DORVANE_EXE=.../orvane.exe -DORVANE_WEBVIEW2_LOADER=.../WebView2Loader.dll
#         -DORVANE_SOURCE_DIR=<source> -DORVANE_OUTPUT=.../orvane-0.6.0.msi
#         -DORVANE_PRODUCT_NAME=Orvane -DORVANE_VERSION=0.6.0 -DORVANE_PUBLISHER=Belmora
#         "-DORVANE_DESCRIPTION=Orvane pour Windows" -DORVANE_IDENTIFIER=fr.belmora.orvane
#         -P cmake/OrvaneMsi.cmake
#
# An installer without the program, the engine loader or the icon would
# install a program that cannot start or shows no icon: the build fails
# instead.
foreach(name ORVANE_EXE ORVANE_WEBVIEW2_LOADER ORVANE_SOURCE_DIR ORVANE_OUTPUT ORVANE_PRODUCT_NAME
             ORVANE_VERSION ORVANE_PUBLISHER ORVANE_DESCRIPTION ORVANE_IDENTIFIER)
  if(NOT ${name})
    message(FATAL_ERROR "installer: ${name} is not set")
  endif()
endforeach()
set(icon_svg "${ORVANE_SOURCE_DIR}/config/desktop/icon.svg")
foreach(file "${ORVANE_EXE}" "${ORVANE_WEBVIEW2_LOADER}" "${icon_svg}" "${ORVANE_SOURCE_DIR}/config/windows/orvane.wxs")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "installer: ${file} does not exist")
  endif()
endforeach()
# Windows Installer versions are three numbers of at most 255.65535.65535.
if(NOT ORVANE_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" OR CMAKE_MATCH_1 GREATER 255
   OR CMAKE_MATCH_2 GREATER 65535 OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR "installer: '${ORVANE_VERSION}' is not a Windows Installer product version")
endif()
# The identifier becomes a registry key name and a shortcut property.
if(NOT ORVANE_IDENTIFIER MATCHES "^[a-z0-9-]+\\.[a-z0-9-]+\\.[a-z0-9-]+$")
  message(FATAL_ERROR "installer: '${ORVANE_IDENTIFIER}' is not an application identifier")
endif()

find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
find_program(MSIINFO msiinfo)
find_program(RSVG_CONVERT rsvg-convert)
find_program(IMAGEMAGICK_CONVERT convert)
if(NOT WIXL OR NOT MSIBUILD OR NOT MSIINFO OR NOT RSVG_CONVERT OR NOT IMAGEMAGICK_CONVERT)
  message(FATAL_ERROR "installer: wixl, msibuild and msiinfo (msitools), rsvg-convert and ImageMagick's convert are needed: run scripts/deps")
endif()

get_filename_component(output "${ORVANE_OUTPUT}" ABSOLUTE)
set(stage "${output}.stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY_FILE "${ORVANE_EXE}" "${stage}/orvane.exe")
file(COPY_FILE "${ORVANE_WEBVIEW2_LOADER}" "${stage}/WebView2Loader.dll")
file(COPY_FILE "${ORVANE_SOURCE_DIR}/config/windows/orvane.wxs" "${stage}/orvane.wxs")
# The application icon: as a PNG for the toast identity (IconUri), and as an
# .ico of four sizes for the entry in the installed programs list.
set(icon_pngs)
foreach(size 16 32 48 256)
  execute_process(COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${stage}/icon-${size}.png"
                          "${icon_svg}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installer: rsvg-convert failed (${status})")
  endif()
  list(APPEND icon_pngs "${stage}/icon-${size}.png")
endforeach()
file(COPY_FILE "${stage}/icon-256.png" "${stage}/orvane.png")
execute_process(COMMAND "${IMAGEMAGICK_CONVERT}" ${icon_pngs} "${stage}/orvane.ico" RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${stage}/orvane.ico")
  message(FATAL_ERROR "installer: convert could not make orvane.ico (${status})")
endif()

execute_process(COMMAND "${WIXL}" -a x64 -o "${output}.part"
    -D "ProductName=${ORVANE_PRODUCT_NAME}" -D "Version=${ORVANE_VERSION}"
    -D "Publisher=${ORVANE_PUBLISHER}" -D "Description=${ORVANE_DESCRIPTION}"
    -D "Identifier=${ORVANE_IDENTIFIER}" orvane.wxs
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT EXISTS "${output}.part")
  message(FATAL_ERROR "installer: wixl failed (${status}):\n${out}")
endif()

# Each build has a product code of its own. wixl makes the upgrade search
# stop below the version being installed, so a rebuilt installer of the same
# version would sit beside the installed one as a second product, sharing its
# files; the search includes that version (VersionMaxInclusive, 512).
execute_process(COMMAND "${MSIINFO}" export "${output}.part" Upgrade WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE status OUTPUT_VARIABLE upgrade ERROR_VARIABLE out)
string(REGEX REPLACE "\t${ORVANE_VERSION}\t\t1\t\tWIX_UPGRADE_DETECTED"
  "\t${ORVANE_VERSION}\t\t513\t\tWIX_UPGRADE_DETECTED" inclusive "${upgrade}")
if(NOT status EQUAL 0 OR inclusive STREQUAL upgrade)
  message(FATAL_ERROR "installer: no upgrade row to extend to version ${ORVANE_VERSION} (${status}):\n${upgrade}${out}")
endif()
file(WRITE "${stage}/Upgrade.idt" "${inclusive}")
execute_process(COMMAND "${MSIBUILD}" "${output}.part" -i "${stage}/Upgrade.idt"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installer: msibuild failed on the Upgrade table (${status}):\n${out}")
endif()

# Tab-separated table in the form msibuild imports: columns, types, keys, rows.
string(JOIN "\t" columns MsiShortcutProperty Shortcut_ PropertyKey PropVariantValue)
file(WRITE "${stage}/MsiShortcutProperty.idt"
  "${columns}\ns72\ts72\ts255\ts255\nMsiShortcutProperty\tMsiShortcutProperty\n"
  "AppUserModelId\tOrvaneShortcut\tSystem.AppUserModel.ID\t${ORVANE_IDENTIFIER}\n")
execute_process(COMMAND "${MSIBUILD}" "${output}.part" -i "${stage}/MsiShortcutProperty.idt"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installer: msibuild failed (${status}):\n${out}")
endif()
file(RENAME "${output}.part" "${output}")
file(REMOVE_RECURSE "${stage}")
message(STATUS "installer: ${output}")
