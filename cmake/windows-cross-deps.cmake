# Library headers for the Windows cross build, included right after
# project() by the "windows" preset (CMAKE_PROJECT_INCLUDE).
#
# nlohmann-json is header-only, but Debian installs it straight into
# /usr/include, and that folder must never reach a mingw compile: glibc's
# headers there would shadow mingw-w64's. A private copy of just its folder
# goes into the build tree instead.
set(KINETTA_HOST_JSON_DIR /usr/include/nlohmann CACHE PATH "Debian's nlohmann-json header folder")
if(NOT EXISTS ${KINETTA_HOST_JSON_DIR}/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${KINETTA_HOST_JSON_DIR} (package nlohmann-json3-dev)")
endif()
file(COPY ${KINETTA_HOST_JSON_DIR} DESTINATION ${CMAKE_BINARY_DIR}/deps/include)
set(KINETTA_JSON_INCLUDE ${CMAKE_BINARY_DIR}/deps/include CACHE PATH "Folder holding nlohmann/json.hpp")

# Debian's cpp-httplib is split into a header and a Linux shared library; the
# Windows build compiles the single-header form kept under third_party/.
set(KINETTA_HTTPLIB_INCLUDE ${CMAKE_SOURCE_DIR}/third_party/cpp-httplib CACHE PATH
    "Folder holding the single-header httplib.h")
