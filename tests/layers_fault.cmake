# The layer check against a small tree with three wrong includes among right ones: it must fail
# and name exactly those three. CHECK is layers.cmake, FOLDER a scratch folder.
file(REMOVE_RECURSE ${FOLDER})
file(WRITE ${FOLDER}/platform/serial.h "#pragma once\n")
file(WRITE ${FOLDER}/sim/model.h "#pragma once\n#include \"platform/serial.h\"\n")
file(WRITE ${FOLDER}/upload/upload.h "#pragma once\n")
file(WRITE ${FOLDER}/app/main.cpp "#include \"sim/model.h\"\n#include <QApplication>\n")
file(WRITE ${FOLDER}/cli/main.cpp "#include \"sim/model.h\"\n#include <vector>\n")
# Up the graph, Qt below the window, and another folder's header by its bare name.
file(WRITE ${FOLDER}/chip/programmer.cpp "#include \"upload/upload.h\"\n")
file(WRITE ${FOLDER}/bus/i2c.cpp "#include <QString>\n#include \"platform/serial.h\"\n")
file(WRITE ${FOLDER}/platform/serial.cpp "#include \"serial.h\"\n#include \"model.h\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FOLDER} -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
if(status EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with wrong includes:\n${out}")
endif()
foreach(expected
        "3 include(s) against the layers"
        "chip/programmer.cpp: includes \"upload/upload.h\", but chip/ may include only chip bus platform"
        "bus/i2c.cpp: includes <QString>, a Qt header"
        "platform/serial.cpp: includes \"model.h\", which is not beside it: name its folder (\"sim/model.h\")")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the check's report lacks '${expected}':\n${out}")
    endif()
endforeach()
