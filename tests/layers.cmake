# The layers, checked: every #include "folder/..." in the tree goes down the graph below, and
# only the window's folders include Qt. Every library exports the project root as its include
# path, so a wrong include would still build; this check is what stops it.
#
#   cmake -DSOURCE_DIR=<the project's root> -P layers.cmake
#
# A folder may include its own headers and those of every folder it reaches along the arrows.
# The program folders (app, cli) also include sim/, to offer the simulated ports. tests/ and
# bench/ may include anything.
cmake_minimum_required(VERSION 3.25)

set(layers
    "app -> ui sim resources"
    "ui -> upload resources"
    "studio -> chip image sim resources"
    "upload -> bus"
    "cli -> jobs sim"
    # Prepare a run, open a port, one job on a chip: results as values.
    "jobs -> production chip sim"
    # Serial numbers, the counter file, the log, chip after chip, the fan-out over ports.
    "production -> image"
    "chip -> image bus"
    # Images and their files: raw, Intel HEX, S-records.
    "image -> platform"
    "bus -> platform"
    "sim -> platform"
    # The window's pictures, a Qt library over the drawing code.
    "resources -> resources/draw"
    # The drawing program, run by the build: plain C++ of its own, nothing else of ours.
    "resources/draw ->"
    "platform ->"
    "tests -> *"
    "bench -> *"
)
# The folders that may include Qt (<Q...> and <Qt...> headers, uic's ui_*.h).
set(qt_folders app ui resources studio tests bench)
# Top-level folders without C++ sources of ours.
set(other_folders cmake scripts packaging)
# Sources not ours: Debian's GoogleTest, built from /usr/src for the Windows tests.
set(foreign_folders tests/googletest)
# Folders besides the root that a folder's include path holds (the tests' shared support/, which
# the i2c-dev benchmark's emulation comes from too).
set(include_path_tests tests)
set(include_path_bench tests)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "layers.cmake needs -DSOURCE_DIR=<the project's root>")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# The graph: edges_<folder> lists the folders it includes directly.
set(folders "")
foreach(line IN LISTS layers)
    string(REGEX MATCH "^([^ ]+) ->(.*)$" match "${line}")
    if(NOT match)
        message(FATAL_ERROR "layers.cmake: cannot read the layer line '${line}'")
    endif()
    set(from "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" to)
    separate_arguments(to UNIX_COMMAND "${to}")
    list(APPEND folders "${from}")
    set("edges_${from}" ${to})
endforeach()

# What each folder may include: itself and everything it reaches.
foreach(folder IN LISTS folders)
    set(reach "${folder}")
    set(todo ${edges_${folder}})
    while(todo)
        list(POP_FRONT todo next)
        if(next STREQUAL "*")
            set(reach "*")
            break()
        endif()
        if(NOT next IN_LIST reach)
            if(NOT next IN_LIST folders)
                message(FATAL_ERROR "layers.cmake: ${folder} -> ${next}, which has no line")
            endif()
            list(APPEND reach "${next}")
            list(APPEND todo ${edges_${next}})
        endif()
    endwhile()
    set("reach_${folder}" ${reach})
endforeach()

# The folder of the graph a path (relative to the root) lies in: the longest that holds it.
function(folder_of path out)
    set(best "")
    foreach(folder IN LISTS folders)
        string(LENGTH "${folder}" length)
        string(LENGTH "${best}" best_length)
        if((path MATCHES "^${folder}/") AND length GREATER best_length)
            set(best "${folder}")
        endif()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Every top-level folder with sources must be in the graph; build folders (CMake caches) and
# hidden ones are skipped.
set(sources "")
file(GLOB tops LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(top IN LISTS tops)
    if(NOT IS_DIRECTORY "${SOURCE_DIR}/${top}" OR top MATCHES "^\\."
       OR EXISTS "${SOURCE_DIR}/${top}/CMakeCache.txt" OR top IN_LIST other_folders)
        continue()
    endif()
    file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${top}/*.cpp"
         "${SOURCE_DIR}/${top}/*.h")
    foreach(foreign IN LISTS foreign_folders)
        list(FILTER found EXCLUDE REGEX "^${foreign}/")
    endforeach()
    if(found AND NOT top IN_LIST folders)
        list(GET found 0 first)
        message(FATAL_ERROR "layers.cmake: ${top}/ holds sources (${first}) but has no line in "
                            "the layer graph at the top of this script")
    endif()
    list(APPEND sources ${found})
endforeach()

# One fault, its text in pieces.
function(fault)
    string(CONCAT text ${ARGN})
    list(APPEND faults "${text}")
    set(faults "${faults}" PARENT_SCOPE)
endfunction()

list(JOIN qt_folders ", " qt_text)
set(faults "")
set(count 0)
foreach(source IN LISTS sources)
    folder_of("${source}" from)
    get_filename_component(dir "${source}" DIRECTORY)
    file(STRINGS "${SOURCE_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(Qt?[A-Z][^>]*)>")
            math(EXPR count "${count} + 1")
            if(NOT from IN_LIST qt_folders)
                fault("${source}: includes <${CMAKE_MATCH_1}>, a Qt header, but "
                                   "only ${qt_text} may use Qt")
            endif()
            continue()
        endif()
        # Ours in quotes, or in angle brackets (found through the root on the include path).
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
            set(name "${CMAKE_MATCH_1}")
            set(quoted TRUE)
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+/[^>]+)>")
            set(name "${CMAKE_MATCH_1}")
            set(quoted FALSE)
            if(NOT EXISTS "${SOURCE_DIR}/${name}")
                continue()
            endif()
        else()
            continue()
        endif()
        math(EXPR count "${count} + 1")
        # As the compiler looks: beside the including file first (quotes only), then along
        # the include path: the root and the folder's own additions.
        set(target "")
        set(candidates "")
        if(quoted)
            list(APPEND candidates "${dir}")
        endif()
        list(APPEND candidates "." ${include_path_${from}})
        foreach(candidate IN LISTS candidates)
            if(EXISTS "${SOURCE_DIR}/${candidate}/${name}")
                file(RELATIVE_PATH target "${SOURCE_DIR}" "${SOURCE_DIR}/${candidate}/${name}")
                break()
            endif()
        endforeach()
        if(target STREQUAL "" AND name MATCHES "^ui_(.+)\\.h$")
            # A form's class, generated by uic from the .ui file beside the including one.
            set(form "${CMAKE_MATCH_1}.ui")
            if(NOT from IN_LIST qt_folders)
                fault("${source}: includes \"${name}\", uic's output, but only "
                      "${qt_text} may use Qt")
            elseif(NOT EXISTS "${SOURCE_DIR}/${dir}/${form}")
                fault("${source}: includes \"${name}\" but no ${form} lies beside it")
            endif()
            continue()
        endif()
        if(target STREQUAL "" AND NOT name MATCHES "/")
            set(where "${sources}")
            list(FILTER where INCLUDE REGEX "/${name}$")
            list(JOIN where "\" or \"" where)
            if(where STREQUAL "")
                set(where "folder/${name}")
            endif()
            fault("${source}: includes \"${name}\", which is not beside it: name its folder "
                  "(\"${where}\")")
            continue()
        endif()
        if(target STREQUAL "")
            # No such file: it still belongs to the folder it names.
            set(target "${name}")
        endif()
        folder_of("${target}" to)
        if(to STREQUAL "")
            fault("${source}: includes \"${name}\", in no folder of the layer graph")
        elseif(NOT "*" IN_LIST reach_${from} AND NOT to IN_LIST reach_${from})
            list(JOIN reach_${from} " " allowed)
            fault("${source}: includes \"${name}\", but ${from}/ may include only "
                               "${allowed}")
        endif()
    endforeach()
endforeach()

list(LENGTH sources files)
if(files EQUAL 0 OR count EQUAL 0)
    message(FATAL_ERROR "layers.cmake: no sources or no includes found under ${SOURCE_DIR}")
endif()
if(faults)
    list(LENGTH faults n)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "${n} include(s) against the layers:\n  ${text}")
endif()
message(STATUS "${count} includes in ${files} files follow the layers")
