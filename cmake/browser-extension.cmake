# The browser extension, built by tools/build-extension.mjs from
# browser-extension/ and what it takes from the page: the unpacked extension
# in <build>/browser-extension/ and <build>/kinetta-browser-extension-<version>.zip.
find_program(KINETTA_NODE node)
if(NOT KINETTA_NODE)
  message(WARNING "node not found: the browser extension is not built")
  return()
endif()

set(KINETTA_BROWSER_EXTENSION_DIR "${PROJECT_BINARY_DIR}/browser-extension")
set(KINETTA_BROWSER_EXTENSION_ZIP "${PROJECT_BINARY_DIR}/kinetta-browser-extension-${PROJECT_VERSION}.zip")
file(GLOB_RECURSE kinetta_extension_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/browser-extension/*")
set(kinetta_extension_inputs
    ${kinetta_extension_sources}
    "${PROJECT_SOURCE_DIR}/tools/build-extension.mjs"
    "${PROJECT_SOURCE_DIR}/tools/page-fonts.mjs"
    "${PROJECT_SOURCE_DIR}/ui/assets/style.css"
    "${PROJECT_SOURCE_DIR}/ui/kinetta-mark.svg"
    "${PROJECT_SOURCE_DIR}/package-lock.json")
add_custom_command(
  OUTPUT "${KINETTA_BROWSER_EXTENSION_ZIP}"
  COMMAND "${KINETTA_NODE}" "${PROJECT_SOURCE_DIR}/tools/build-extension.mjs"
          "${KINETTA_BROWSER_EXTENSION_DIR}" "${KINETTA_BROWSER_EXTENSION_ZIP}" "${PROJECT_VERSION}"
  DEPENDS ${kinetta_extension_inputs}
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  COMMENT "Building the browser extension"
  VERBATIM)
add_custom_target(browser_extension ALL DEPENDS "${KINETTA_BROWSER_EXTENSION_ZIP}")
