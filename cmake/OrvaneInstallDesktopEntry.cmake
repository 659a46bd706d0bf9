# Runs at install time (from cmake_install.cmake): writes the desktop entry
# with the full path of the installed program and installs it. Expects
# ORVANE_DESKTOP_ENTRY_IN, ORVANE_DESKTOP_ENTRY_DIR, ORVANE_BINDIR and
# ORVANE_DATADIR; CMAKE_INSTALL_PREFIX is the prefix of this install.
file(READ "${ORVANE_DESKTOP_ENTRY_IN}" entry)
if(IS_ABSOLUTE "${ORVANE_BINDIR}")
  set(bindir "${ORVANE_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${ORVANE_BINDIR}")
endif()
# The Exec key quotes arguments with double quotes and reserves a few
# characters; a prefix that needs quoting is refused rather than written wrong.
if(bindir MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`%]")
  message(FATAL_ERROR "install prefix '${bindir}' has characters a desktop entry's Exec line cannot carry unquoted")
endif()
string(REPLACE "@ORVANE_PROGRAM@" "${bindir}/orvane" entry "${entry}")
get_filename_component(name "${ORVANE_DESKTOP_ENTRY_IN}" NAME_WLE)
file(MAKE_DIRECTORY "${ORVANE_DESKTOP_ENTRY_DIR}")
file(WRITE "${ORVANE_DESKTOP_ENTRY_DIR}/${name}" "${entry}")
if(IS_ABSOLUTE "${ORVANE_DATADIR}")
  set(datadir "${ORVANE_DATADIR}")
else()
  set(datadir "${CMAKE_INSTALL_PREFIX}/${ORVANE_DATADIR}")
endif()
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${ORVANE_DESKTOP_ENTRY_DIR}/${name}")
