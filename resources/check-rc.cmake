# Compiles the window program's Windows resource script with MinGW's windres, as the linker
# would take it, and reads the result back to check it: the icon group MAINICON with one 32-bit
# image for each image of mainicon.ico, tagged Czech (LANGUAGE 5, 1, that is 1029), the manifest
# as resource type 24, number 1, asking for version 6 of the common controls, and the version.
# Then programator-cli's: the icon, its manifest with UTF-8 as the code page and long paths,
# and its version.
#
#   cmake -DWINDRES=<windres> -DSOURCE_DIR=<resources folder> -DICON_DIR=<the build's resources
#         folder: mainicon.ico, the manifest, programmer_version.h> -DOUTPUT=<file.res>
#         -P check-rc.cmake

foreach(var WINDRES SOURCE_DIR ICON_DIR OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check-rc: ${var} is not set")
    endif()
endforeach()
if(NOT EXISTS ${ICON_DIR}/mainicon.ico)
    message(FATAL_ERROR "check-rc: ${ICON_DIR}/mainicon.ico is missing (build resource_pictures)")
endif()

# The number of images, from the icon file's header (bytes 4 and 5, little-endian).
file(READ ${ICON_DIR}/mainicon.ico header OFFSET 4 LIMIT 2 HEX)
string(SUBSTRING "${header}" 0 2 low)
string(SUBSTRING "${header}" 2 2 high)
math(EXPR image_count "0x${high}${low}")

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
expect("icon group" "Has ${image_count} elements")
expect("manifest" "1 24 /* RT_MANIFEST */")
expect("manifest" "name=\"\"Microsoft.Windows.Common-Controls\"\"")
expect("manifest" "version=\"\"6.0.0.0\"\"")
expect("manifest" "publicKeyToken=\"\"6595b64144ccf1df\"\"")
expect("version" "VERSIONINFO")
expect("version" "VALUE \"OriginalFilename\", \"Programator.exe\"")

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
if(NOT count EQUAL image_count)
    message(FATAL_ERROR "check-rc: MAINICON has ${count} 32-bit images, not ${image_count}")
endif()

# programator-cli.rc: the same icon, its own manifest, its own version.
set(cli_output ${OUTPUT}.cli.res)
execute_process(
    COMMAND ${WINDRES} -I ${SOURCE_DIR} -I ${ICON_DIR} ${SOURCE_DIR}/programator-cli.rc -O res
            -o ${cli_output}
    RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed OR NOT errors STREQUAL "")
    message(FATAL_ERROR "check-rc: windres failed on programator-cli.rc:\n${errors}")
endif()
execute_process(COMMAND ${WINDRES} -i ${cli_output} -O rc OUTPUT_VARIABLE text
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "check-rc: windres cannot read back ${cli_output}")
endif()
expect("programator-cli icon group" "\"MAINICON\" 14 /* RT_GROUP_ICON */")
expect("programator-cli manifest" "1 24 /* RT_MANIFEST */")
expect("programator-cli manifest" ">UTF-8</activeCodePage>")
expect("programator-cli manifest" ">true</longPathAware>")
expect("programator-cli version" "VALUE \"OriginalFilename\", \"programator-cli.exe\"")

message(STATUS "check-rc: programator-cli.rc compiles; icon, manifest and version are in")
message(STATUS "check-rc: programmer.rc compiles; MAINICON (1029, ${image_count} images), the manifest and the version are in")
