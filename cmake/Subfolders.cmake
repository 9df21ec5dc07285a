# qz_add_subfolders([FIRST dir...] [LAST dir...] [SKIP dir...])
# Adds every subfolder of the current source folder that holds a
# CMakeLists.txt, in name order: the FIRST ones before all others (the
# others may use what they define), the LAST ones after them, the SKIP ones
# not at all.
function(qz_add_subfolders)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "FIRST;LAST;SKIP")
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    set(middle)
    foreach(child ${children})
        if(NOT child IN_LIST arg_FIRST AND NOT child IN_LIST arg_LAST AND NOT child IN_LIST arg_SKIP)
            list(APPEND middle ${child})
        endif()
    endforeach()
    foreach(child ${arg_FIRST} ${middle} ${arg_LAST})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
