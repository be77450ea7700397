# What the Windows build links, built from Debian's sources with the cross compiler: RtMidi on
# its WinMM back end (UPDATER_RTMIDI_SOURCE: the unpacked source package) and GoogleTest
# (/usr/src/googletest). CLI11 is header-only and comes from the build machine's headers.
set(UPDATER_RTMIDI_SOURCE "" CACHE PATH "Unpacked RtMidi source (the folder holding RtMidi.cpp)")
if(NOT EXISTS "${UPDATER_RTMIDI_SOURCE}/RtMidi.cpp")
    message(FATAL_ERROR "UPDATER_RTMIDI_SOURCE must name RtMidi's source folder "
                        "(scripts/windows.sh unpacks it)")
endif()
add_library(rtmidi_winmm STATIC ${UPDATER_RTMIDI_SOURCE}/RtMidi.cpp)
target_compile_definitions(rtmidi_winmm PUBLIC __WINDOWS_MM__)
target_include_directories(rtmidi_winmm SYSTEM PUBLIC ${UPDATER_RTMIDI_SOURCE})
target_link_libraries(rtmidi_winmm PUBLIC winmm)
add_library(PkgConfig::RTMIDI ALIAS rtmidi_winmm)

set(UPDATER_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${UPDATER_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# CLI11's folder alone is offered to the cross compiler: the build machine's /usr/include must
# not be searched by it.
find_path(UPDATER_HOST_CLI11 CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
file(CREATE_LINK ${UPDATER_HOST_CLI11}/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
set(CLI11_INCLUDE_DIR ${CMAKE_BINARY_DIR}/cli11 CACHE PATH "" FORCE)
