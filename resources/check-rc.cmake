# Compiles the program's Windows resource script with MinGW's windres, as the linker would take
# it, and reads the result back to check it: the icon group MAINICON with its seven 32-bit
# images tagged Czech (LANGUAGE 5, 1, that is 1029), and the manifest as resource type 24,
# number 1, asking for version 6 of the common controls.
#
#   cmake -DWINDRES=<windres> -DSOURCE_DIR=<resources folder> -DICON_DIR=<folder of mainicon.ico>
#         -DOUTPUT=<file.res> -P check-rc.cmake

foreach(var WINDRES SOURCE_DIR ICON_DIR OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check-rc: ${var} is not set")
    endif()
endforeach()
if(NOT EXISTS ${ICON_DIR}/mainicon.ico)
    message(FATAL_ERROR "check-rc: ${ICON_DIR}/mainicon.ico is missing (build resource_pictures)")
endif()

foreach(format res coff)
    set(out ${OUTPUT})
    if(format STREQUAL coff)
        set(out ${OUTPUT}.o)
    endif()
    execute_process(
        COMMAND ${WINDRES} -I ${SOURCE_DIR} -I ${ICON_DIR} ${SOURCE_DIR}/programmer.rc -O ${format}
                -o ${out}
        RESULT_VARIABLE failed ERROR_VARIABLE errors)
    if(failed OR NOT errors STREQUAL "")
        message(FATAL_ERROR "check-rc: windres failed on programmer.rc:\n${errors}")
    endif()
endforeach()

execute_process(COMMAND ${WINDRES} -i ${OUTPUT} -O rc OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "check-rc: windres cannot read back ${OUTPUT}")
endif()

function(expect what needle)
    string(FIND "${text}" "${needle}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "check-rc: ${what}: \"${needle}\" not found in the compiled resources")
    endif()
endfunction()

expect("icon group" "\"MAINICON\" 14 /* RT_GROUP_ICON */")
expect("icon group" "Has 7 elements")
expect("manifest" "1 24 /* RT_MANIFEST */")
expect("manifest" "name=\"\"Microsoft.Windows.Common-Controls\"\"")
expect("manifest" "version=\"\"6.0.0.0\"\"")
expect("manifest" "publicKeyToken=\"\"6595b64144ccf1df\"\"")

# The language in force for a resource is the last LANGUAGE line before it.
string(FIND "${text}" "\"MAINICON\" 14" group)
string(SUBSTRING "${text}" 0 ${group} before)
string(FIND "${before}" "LANGUAGE " language REVERSE)
string(SUBSTRING "${before}" ${language} 13 tag)
if(NOT tag STREQUAL "LANGUAGE 5, 1")
    message(FATAL_ERROR "check-rc: MAINICON is tagged \"${tag}\", not Czech (LANGUAGE 5, 1)")
endif()
string(REGEX MATCHALL ", 1, 32, " images "${text}")
list(LENGTH images count)
if(NOT count EQUAL 7)
    message(FATAL_ERROR "check-rc: MAINICON has ${count} 32-bit images, not 7")
endif()

message(STATUS "check-rc: programmer.rc compiles; MAINICON (1029, 7 images) and the manifest are in")
