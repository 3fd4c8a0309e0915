# The Debian package: `make package` (CPack's DEB generator) writes
# build/kinetta_<version>_amd64.deb. Library dependencies are computed from
# the binaries by dpkg-shlibdeps; only what no binary links is listed by hand.
include(GNUInstallDirs)

set(kinetta_packaging "${PROJECT_SOURCE_DIR}/packaging/linux")
set(kinetta_app_id "velmar.tovari.kinetta")

install(TARGETS kinetta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${PROJECT_BINARY_DIR}/packaging/kinetta.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# pkexec runs the helper by this exact path (the polkit action names it).
get_filename_component(kinetta_helper_dir "${KINETTA_HOSTS_HELPER_PATH}" DIRECTORY)
install(TARGETS kinetta-hosts-helper RUNTIME DESTINATION "${kinetta_helper_dir}")
install(FILES "${kinetta_packaging}/${kinetta_app_id}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${kinetta_packaging}/${kinetta_app_id}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES "${kinetta_packaging}/${kinetta_app_id}.hosts.policy" DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(DIRECTORY "${kinetta_packaging}/icons/" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
# The browser extension, unpacked, for the user to add to a browser (README).
if(DEFINED KINETTA_BROWSER_EXTENSION_DIR)
  install(DIRECTORY "${KINETTA_BROWSER_EXTENSION_DIR}/" DESTINATION ${CMAKE_INSTALL_DATADIR}/kinetta/browser-extension)
endif()
# The session starts Kinetta in the tray; the user turns it off in the
# desktop's start-up settings (a copy in ~/.config/autostart wins).
install(FILES "${kinetta_packaging}/${kinetta_app_id}-autostart.desktop"
        DESTINATION /etc/xdg/autostart RENAME ${kinetta_app_id}.desktop)

# Debian wants the changelog and the manual page compressed with no time
# stamp in them.
set(kinetta_changelog "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
set(kinetta_manual "${PROJECT_BINARY_DIR}/packaging/kinetta.1.gz")
foreach(pair "changelog|${kinetta_changelog}" "kinetta.1|${kinetta_manual}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 output)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/packaging"
    COMMAND gzip -9 -n -c "${kinetta_packaging}/${source}" > "${output}"
    DEPENDS "${kinetta_packaging}/${source}"
    VERBATIM)
endforeach()
add_custom_target(kinetta_package_docs ALL DEPENDS "${kinetta_changelog}" "${kinetta_manual}")
install(FILES "${kinetta_changelog}" "${kinetta_packaging}/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The file in /etc is the administrator's to change: a conffile.
file(WRITE "${PROJECT_BINARY_DIR}/packaging/conffiles" "/etc/xdg/autostart/${kinetta_app_id}.desktop\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kinetta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kinetta developers")
set(CPACK_PACKAGE_CONTACT "Kinetta developers <developers@kinetta.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unlock distracting apps and sites with a short set of exercises")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kinetta keeps the applications and websites that eat your day locked until
you have done a short set of exercises in front of your webcam, counted live
from your body's pose on your own computer. The lock comes back every day at
the time you choose. An optional posture monitor nudges you when you slouch.
.
Nothing leaves the computer: no account, no network service, no images
stored.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked by any binary: the helper is started through pkexec, and the
# web view needs GStreamer's plugins to reach a camera.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}")
include(CPack)
