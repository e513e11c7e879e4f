# The layer check against a small tree with five wrong includes among right ones: it must fail
# and name exactly those five. CHECK is layers.cmake, FOLDER a scratch folder.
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
# The job layer up to the command line that shows its results, and the image formats up to the
# chip table; the job layer down to production and the chip is right.
file(WRITE ${FOLDER}/jobs/job.cpp
     "#include \"production/production.h\"\n#include \"chip/chips.h\"\n#include \"cli/report.h\"\n")
file(WRITE ${FOLDER}/image/image_files.cpp "#include \"platform/serial.h\"\n#include \"chip/chips.h\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FOLDER} -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
if(status EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with wrong includes:\n${out}")
endif()
foreach(expected
        "5 include(s) against the layers"
        "chip/programmer.cpp: includes \"upload/upload.h\", but chip/ may include only chip image bus platform"
        "jobs/job.cpp: includes \"cli/report.h\", but jobs/ may include only"
        "image/image_files.cpp: includes \"chip/chips.h\", but image/ may include only image platform"
        "bus/i2c.cpp: includes <QString>, a Qt header"
        "platform/serial.cpp: includes \"model.h\", which is not beside it: name its folder (\"sim/model.h\")")
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the check's report lacks '${expected}':\n${out}")
    endif()
endforeach()
