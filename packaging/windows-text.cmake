# Writes a text file as Windows' Notepad reads it best: a UTF-8 byte-order mark, then the text
# with CRLF line ends.
#
#   cmake -DINPUT=<file> -DOUTPUT=<file> -P windows-text.cmake
foreach(var INPUT OUTPUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "windows-text: ${var} is not set")
    endif()
endforeach()
string(ASCII 239 187 191 bom)
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${bom}${text}")
