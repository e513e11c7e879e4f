# The studio's Czech texts are complete: lupdate, run over the sources into a copy of the
# catalogue in a scratch folder, finds no text without its translation (type="unfinished") and
# none that the sources no longer have (type="vanished" or "obsolete").
#
#   cmake -DLUPDATE=<lupdate> -DTS=<studio_cs.ts> -DROOT=<the project's root>
#         -DFOLDER=<scratch folder> "-DSOURCES=<a;b;c>" -P studio_translations.cmake
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
get_filename_component(name "${TS}" NAME)
file(COPY "${TS}" DESTINATION "${FOLDER}")
execute_process(COMMAND "${LUPDATE}" -silent -locations none -I "${ROOT}" ${SOURCES}
                        -ts "${FOLDER}/${name}"
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "lupdate failed")
endif()
file(STRINGS "${FOLDER}/${name}" lines)
set(faults "")
set(source "")
foreach(line IN LISTS lines)
    if(line MATCHES "<source>(.*)</source>")
        set(source "${CMAKE_MATCH_1}")
    elseif(line MATCHES "type=\"(unfinished|vanished|obsolete)\"")
        list(APPEND faults "${CMAKE_MATCH_1}: ${source}")
    endif()
endforeach()
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "studio/translations/${name} is behind the sources (run the "
                        "studio_lupdate target and translate):\n  ${text}")
endif()
message(STATUS "every text of the studio has its Czech translation")
