# The scripted session, run twice on fresh disks, both in lockstep: with the
# native programs, and with the programs of QZ_PROGRAMS_DIR (the Win32 build
# under Wine). Each run records
# at every check of the session what the unit saw (--record), and the two
# records must be the same at every check: the commands sent, the page, the
# windows and their cells, the module's switches, no bad packet.
#   cmake -DSIM=<headunit-sim> -DSESSION=<scenario file> -DNATIVE=<bin folder>
#         -DOUT=<folder> [-DGPS=--no-gps|--gps-drive] -P compare_session.cmake
cmake_minimum_required(VERSION 3.22)
if(NOT DEFINED GPS)
    set(GPS --no-gps)
endif()
foreach(var SIM SESSION NATIVE OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "compare_session.cmake needs -D${var}=...")
    endif()
endforeach()
set(other "$ENV{QZ_PROGRAMS_DIR}")
if(other STREQUAL "" OR other STREQUAL "${NATIVE}")
    message("scripted session: no second build to compare (QZ_PROGRAMS_DIR names none)")
    return()
endif()
file(REMOVE_RECURSE "${OUT}")

# run(NAME PROGRAMS): one run into OUT/NAME.
function(run name programs)
    set(dir "${OUT}/${name}")
    file(MAKE_DIRECTORY "${dir}/record")
    set(args --root "${dir}/disk" --programs "${programs}" --time 2013-05-09T08:30:00 ${GPS}
             --scenario "${SESSION}" --record "${dir}/record" --lockstep)
    if(NOT "$ENV{QZ_WINE_PREFIXES}" STREQUAL "")
        list(APPEND args --wine-prefixes "$ENV{QZ_WINE_PREFIXES}")
    endif()
    execute_process(COMMAND "${SIM}" ${args} OUTPUT_FILE "${dir}/steps.log"
                    ERROR_FILE "${dir}/unit.log" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        file(READ "${dir}/steps.log" steps)
        message(FATAL_ERROR "the session with ${programs} ended with ${rc}:\n${steps}"
                            "(the unit's log: ${dir}/unit.log)")
    endif()
endfunction()

run(native "${NATIVE}")
run(other "${other}")

file(GLOB records RELATIVE "${OUT}/native/record" "${OUT}/native/record/*.json")
list(LENGTH records count)
if(count EQUAL 0)
    message(FATAL_ERROR "the native run recorded nothing")
endif()
file(GLOB others RELATIVE "${OUT}/other/record" "${OUT}/other/record/*.json")
if(NOT records STREQUAL others)
    message(FATAL_ERROR "the runs recorded different checks: ${records} and ${others}")
endif()
set(differ "")
foreach(record ${records})
    execute_process(COMMAND diff -u "${OUT}/native/record/${record}" "${OUT}/other/record/${record}"
                    OUTPUT_VARIABLE delta RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        string(APPEND differ "${delta}")
    endif()
endforeach()
if(NOT differ STREQUAL "")
    message(FATAL_ERROR "the session differs between ${NATIVE} and ${other}:\n${differ}")
endif()
message("scripted session: ${count} checks the same with ${NATIVE} and ${other}")
