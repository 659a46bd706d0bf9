# The Windows installer of this build: `cmake --build <build> --target msi`
# makes packages/orvane-<version>.msi from the built orvane.exe and the
# WebView2Loader.dll beside it (cmake/OrvaneMsi.cmake, with wixl).
set(ORVANE_MSI "${CMAKE_BINARY_DIR}/packages/${ORVANE_PACKAGE_NAME}-${PROJECT_VERSION}.msi")
add_custom_command(OUTPUT "${ORVANE_MSI}"
  COMMAND "${CMAKE_COMMAND}" "-DORVANE_EXE=$<TARGET_FILE:orvane>"
          "-DORVANE_WEBVIEW2_LOADER=${CMAKE_BINARY_DIR}/WebView2Loader.dll"
          "-DORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "-DORVANE_OUTPUT=${ORVANE_MSI}"
          "-DORVANE_PRODUCT_NAME=${ORVANE_PRODUCT_NAME}" "-DORVANE_VERSION=${PROJECT_VERSION}"
          "-DORVANE_PUBLISHER=${ORVANE_PUBLISHER}" "-DORVANE_DESCRIPTION=${ORVANE_PACKAGE_DESCRIPTION}"
          "-DORVANE_IDENTIFIER=${ORVANE_IDENTIFIER}"
          -P "${CMAKE_SOURCE_DIR}/cmake/OrvaneMsi.cmake"
  DEPENDS orvane "${CMAKE_SOURCE_DIR}/cmake/OrvaneMsi.cmake" "${CMAKE_SOURCE_DIR}/config/windows/orvane.wxs"
          "${CMAKE_SOURCE_DIR}/config/desktop/icon.svg"
  COMMENT "Making the Windows installer ${ORVANE_PACKAGE_NAME}-${PROJECT_VERSION}.msi"
  VERBATIM)
add_custom_target(msi DEPENDS "${ORVANE_MSI}")
