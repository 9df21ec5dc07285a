# Warnings are errors for everything built here.
add_compile_options(-Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align
                    -Wformat=2 -Wimplicit-fallthrough)

# The front end and the launcher carry neither exceptions nor RTTI.
function(qz_embedded target)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()
