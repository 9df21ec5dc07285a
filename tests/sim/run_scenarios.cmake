# Runs every shipped scenario in lockstep on a fresh disk, so that the
# verdicts do not depend on how busy the host is.
#   cmake -DSIM=<headunit-sim> -DSCENARIOS=<folder> -DOUT=<folder> -P run_scenarios.cmake
cmake_minimum_required(VERSION 3.22)
foreach(var SIM SCENARIOS OUT)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_scenarios.cmake needs -D${var}=...")
    endif()
endforeach()
file(GLOB files "${SCENARIOS}/*.yaml")
if(NOT files)
    message(FATAL_ERROR "no scenarios in ${SCENARIOS}")
endif()
list(SORT files)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(
    COMMAND "${SIM}" --root "${OUT}/disk" --lockstep --time 2013-05-09T08:30:00
            --scenario ${files} --junit "${OUT}/report.xml"
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the shipped scenarios ended with ${rc} (report: ${OUT}/report.xml)")
endif()
