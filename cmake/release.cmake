# The releases, from NEWS: each entry begins with a line "programator VERSION (YYYY-MM-DD)"
# followed by its text, indented. The top entry is the release being built.
#
# Included by the project after project(): checks that the top entry is PROJECT_VERSION and sets
#   PROGRAMMER_RELEASES            the versions, newest first
#   PROGRAMMER_RELEASE_<V>_DATE    an entry's date, YYYY-MM-DD
#   PROGRAMMER_RELEASE_<V>_TEXT    its text, as written
#   PROGRAMMER_RELEASE_<V>_EPOCH   its date at 12:00 UTC, in seconds since 1970
#   PROGRAMMER_RELEASE_DATE, PROGRAMMER_RELEASE_EPOCH   the top entry's
#   PROGRAMMER_SOURCE_DATE_EPOCH   the time stamp of every file in the packages: the
#                                  environment's SOURCE_DATE_EPOCH if set, else the release's
#
# Run as a script (cmake -P cmake/release.cmake) it prints PROGRAMMER_SOURCE_DATE_EPOCH, for
# the Makefile to export to the whole package build.
#
# Noon UTC is the release date in every time zone from UTC-12 to UTC+11, so a date printed in
# local time still reads as the day of the release.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()

# Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar (H. Hinnant's
# days_from_civil).
function(_programmer_days_from_civil year month day out)
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR yoe "${year} - ${era} * 400")
    if(month GREATER 2)
        math(EXPR mp "${month} - 3")
    else()
        math(EXPR mp "${month} + 9")
    endif()
    math(EXPR doy "(153 * ${mp} + 2) / 5 + ${day} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR days "${era} * 146097 + ${doe} - 719468")
    set(${out} ${days} PARENT_SCOPE)
endfunction()

function(_programmer_read_news news)
    if(NOT EXISTS ${news})
        message(FATAL_ERROR "release: ${news} is missing")
    endif()
    file(STRINGS ${news} lines ENCODING UTF-8)
    set(releases "")
    set(current "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^programator ([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
            set(current ${CMAKE_MATCH_1})
            if(current IN_LIST releases)
                message(FATAL_ERROR "release: ${news} has two entries for ${current}")
            endif()
            list(APPEND releases ${current})
            set(year ${CMAKE_MATCH_2})
            set(date "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
            # Without the leading zero: math() reads "08" as nothing it knows.
            set(month ${CMAKE_MATCH_3})
            set(day ${CMAKE_MATCH_4})
            string(REGEX REPLACE "^0" "" month ${month})
            string(REGEX REPLACE "^0" "" day ${day})
            if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
                message(FATAL_ERROR "release: ${news}: no such date: ${line}")
            endif()
            _programmer_days_from_civil(${year} ${month} ${day} days)
            math(EXPR epoch "${days} * 86400 + 12 * 3600")
            set(PROGRAMMER_RELEASE_${current}_DATE ${date} PARENT_SCOPE)
            set(PROGRAMMER_RELEASE_${current}_EPOCH ${epoch} PARENT_SCOPE)
            set(text_${current} "")
        elseif(NOT current STREQUAL "")
            string(APPEND text_${current} "${line}\n")
        endif()
    endforeach()
    if(releases STREQUAL "")
        message(FATAL_ERROR "release: ${news} has no entry \"programator VERSION (YYYY-MM-DD)\"")
    endif()
    foreach(release IN LISTS releases)
        # Blank lines around the text go; its indentation stays.
        string(REGEX REPLACE "^\n+" "" text "${text_${release}}")
        string(REGEX REPLACE "\n+$" "" text "${text}")
        if(text STREQUAL "")
            message(FATAL_ERROR "release: the entry for ${release} in ${news} says nothing")
        endif()
        set(PROGRAMMER_RELEASE_${release}_TEXT "${text}" PARENT_SCOPE)
    endforeach()
    list(GET releases 0 top)
    set(PROGRAMMER_RELEASES ${releases} PARENT_SCOPE)
    set(PROGRAMMER_RELEASE_TOP ${top} PARENT_SCOPE)
endfunction()

_programmer_read_news(${CMAKE_CURRENT_LIST_DIR}/../NEWS)
set(PROGRAMMER_RELEASE_DATE ${PROGRAMMER_RELEASE_${PROGRAMMER_RELEASE_TOP}_DATE})
set(PROGRAMMER_RELEASE_EPOCH ${PROGRAMMER_RELEASE_${PROGRAMMER_RELEASE_TOP}_EPOCH})
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
        message(FATAL_ERROR "release: SOURCE_DATE_EPOCH is not a number of seconds: "
                            "$ENV{SOURCE_DATE_EPOCH}")
    endif()
    set(PROGRAMMER_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    set(PROGRAMMER_SOURCE_DATE_EPOCH ${PROGRAMMER_RELEASE_EPOCH})
endif()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${PROGRAMMER_SOURCE_DATE_EPOCH})
else()
    if(NOT PROGRAMMER_RELEASE_TOP STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "release: the top entry of NEWS is ${PROGRAMMER_RELEASE_TOP}, the "
                            "project's version ${PROJECT_VERSION}: add the release's entry to NEWS")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../NEWS)
endif()

# A date written the way FORMAT says (string(TIMESTAMP) codes), in UTC.
function(programmer_format_date epoch format out)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(had_saved FALSE)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(had_saved TRUE)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP text "${format}" UTC)
    if(had_saved)
        set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    else()
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
