# The Windows installer, built with NSIS (Debian's makensis) beside the
# program: build/windows/kinetta-<version>-setup.exe.
find_program(KINETTA_MAKENSIS makensis REQUIRED)

set(kinetta_packaging "${PROJECT_SOURCE_DIR}/packaging/windows")
set(kinetta_installer "${PROJECT_BINARY_DIR}/kinetta-${PROJECT_VERSION}-setup.exe")
add_custom_command(
  OUTPUT "${kinetta_installer}"
  COMMAND "${KINETTA_MAKENSIS}" -V2 -INPUTCHARSET UTF8
          "-DVERSION=${PROJECT_VERSION}"
          "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
          "-DNOTICES=${kinetta_packaging}/third-party-notices.txt"
          "-DICON=${kinetta_packaging}/kinetta.ico"
          "-DOUTFILE=${kinetta_installer}"
          "${kinetta_packaging}/kinetta.nsi"
  DEPENDS kinetta "${kinetta_packaging}/kinetta.nsi" "${kinetta_packaging}/third-party-notices.txt"
          "${kinetta_packaging}/kinetta.ico" ${KINETTA_BROWSER_EXTENSION_ZIP}
  COMMENT "Building the Windows installer"
  VERBATIM)
add_custom_target(kinetta_installer ALL DEPENDS "${kinetta_installer}")
# The installer packs the built browser extension (cmake/browser-extension.cmake).
if(TARGET browser_extension)
  add_dependencies(kinetta_installer browser_extension)
endif()
