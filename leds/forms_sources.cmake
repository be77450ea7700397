# The main window's LED handlers are members of TForm1 and so belong to the forms library.
target_sources(updater_forms PRIVATE ${CMAKE_SOURCE_DIR}/leds/RingShows.cpp)
