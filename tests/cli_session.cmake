# The README's session, run as a user runs it: programator-cli writes a file into a simulated
# chip kept in a file, a second run reads it back, and the two files compare equal; then bad
# input gives status 2 and 5. PROGRAM is the executable, EMULATOR what runs it (Wine for a
# Windows build, nothing otherwise), FOLDER where the run's scratch folder goes: a new one of
# its own beside it for each run, so that runs side by side never share one.
string(RANDOM LENGTH 12 ALPHABET 0123456789abcdef run)
set(FOLDER "${FOLDER}-${run}")
file(MAKE_DIRECTORY ${FOLDER})
string(RANDOM LENGTH 200 ALPHABET 0123456789abcdef noise)
file(WRITE ${FOLDER}/firmware.bin "${noise}")

function(run expected)
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN}
                    WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE status
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL expected)
        message(FATAL_ERROR "programator-cli ${ARGN}: status ${status}, not ${expected}\n"
                            "${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

run(0 --port sim:24LC02:chip.bin --chip 24LC02 --speed 100000 write firmware.bin)
if(NOT out MATCHES "^wrote 200 bytes to the 24LC02 at 0x0000..0x00C7 from 'firmware.bin' \\(raw bytes\\), verified in ")
    message(FATAL_ERROR "unexpected summary: ${out}")
endif()
if(NOT err STREQUAL "")
    message(FATAL_ERROR "a progress line or message on a pipe: ${err}")
endif()
run(0 --port sim:24LC02:chip.bin --chip 24LC02 --length 200 read back.bin)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${FOLDER}/firmware.bin
                        ${FOLDER}/back.bin RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the file read back differs from the one written")
endif()
file(SIZE ${FOLDER}/chip.bin size)
if(NOT size EQUAL 256)
    message(FATAL_ERROR "the chip's file holds ${size} bytes, not 256")
endif()

run(2 --port sim:24LC02:chip.bin --chip 24LC99 read back.bin)
if(NOT err MATCHES "^programator-cli: error: unknown chip '24LC99'")
    message(FATAL_ERROR "unexpected message: ${err}")
endif()
run(5 --port sim:24LC02:chip.bin --chip 24LC02 write missing.bin)

# Czech names, as a user on any system types them: written, verified, read back under their own
# names, and shown right in the messages.
file(WRITE "${FOLDER}/čip.bin" "${noise}")
run(0 --port sim:24LC02:paměť.bin --chip 24LC02 write čip.bin)
if(NOT out MATCHES "from 'čip.bin' \\(raw bytes\\), verified")
    message(FATAL_ERROR "unexpected summary: ${out}")
endif()
run(0 --port sim:24LC02:paměť.bin --chip 24LC02 verify čip.bin)
run(0 --port sim:24LC02:paměť.bin --chip 24LC02 --length 200 read nový.bin)
if(NOT out MATCHES "into 'nový.bin' \\(raw bytes\\)")
    message(FATAL_ERROR "unexpected summary: ${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${FOLDER}/čip.bin" "${FOLDER}/nový.bin"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0 OR NOT EXISTS "${FOLDER}/paměť.bin")
    message(FATAL_ERROR "the Czech names were not the files written and read")
endif()
run(5 --port sim:24LC02:paměť.bin --chip 24LC02 verify chybí.bin)
if(NOT err MATCHES "'chybí.bin': no such file")
    message(FATAL_ERROR "unexpected message: ${err}")
endif()
file(REMOVE_RECURSE ${FOLDER})
