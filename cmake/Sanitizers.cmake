if(QZ_SANITIZE STREQUAL "address,undefined")
    # No vptr check: the front end is built without RTTI, its tests with it.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(QZ_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT QZ_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QZ_SANITIZE must be empty, address,undefined or thread")
endif()
