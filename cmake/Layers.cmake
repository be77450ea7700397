# The folders as layers: each may include only its own headers and those of the layers below it;
# the windowed program (desktop/) stands above every folder. A layer is a folder, or a folder
# inside one (gui/kit, gui/panel, gui/wizard): a file belongs to the deepest layer its path lies
# in, and an include names the layer of the header it reaches. An include that looks up stops the
# configure step with the file and the line, so the layering cannot erode unnoticed. (The
# libraries link the same way: see each CMakeLists.txt.)
set(updater_layers platform midi firmware amp upload gui/kit gui/panel gui gui/wizard cli desktop)
set(updater_layer_platform platform)
set(updater_layer_midi midi platform)
set(updater_layer_firmware firmware platform)
set(updater_layer_amp amp midi platform)
set(updater_layer_upload upload firmware amp midi platform)
set(updater_layer_gui/kit gui/kit platform)
set(updater_layer_gui/panel gui/panel gui/kit platform)
set(updater_layer_gui gui gui/panel gui/kit upload firmware amp midi platform)
set(updater_layer_gui/wizard gui/wizard gui gui/panel gui/kit upload firmware amp midi platform)
set(updater_layer_cli cli upload firmware amp midi platform)
set(updater_layer_desktop desktop gui/wizard gui gui/panel gui/kit upload firmware amp midi
    platform)

# The deepest layer that `path` (relative to the source folder, without the file's name for a
# header it includes) lies in; empty when none.
function(updater_layer_of path out)
    set(found "")
    foreach(layer ${updater_layers})
        if(path STREQUAL layer OR path MATCHES "^${layer}/")
            string(LENGTH "${layer}" length)
            string(LENGTH "${found}" longest)
            if(length GREATER longest)
                set(found ${layer})
            endif()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(updater_check_layers)
    foreach(folder ${updater_layers})
        file(GLOB_RECURSE files ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
        foreach(file ${files})
            file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
            get_filename_component(home ${shown} DIRECTORY)
            updater_layer_of("${home}" own)
            if(NOT own STREQUAL folder)
                continue() # a file of a layer inside this one: checked with that layer
            endif()
            file(STRINGS ${file} includes REGEX "^#include \"[a-z-]+/")
            foreach(line ${includes})
                string(REGEX REPLACE "^#include \"([^\"]*)/[^/\"]*\".*" "\\1" dir "${line}")
                updater_layer_of("${dir}" target)
                if(target STREQUAL "" OR NOT target IN_LIST updater_layer_${folder})
                    message(FATAL_ERROR "${shown}: ${line} looks up: ${folder}/ may include only "
                        "${updater_layer_${folder}}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()
updater_check_layers()
