// The reference for peak RSS: hello-world in C++, through the standard
// library's streams, so it loads the same shared libraries as QZOrvetta
// (libstdc++, libm, libgcc_s, libc).
#include <iostream>

int main() {
    std::cout << "hello, world\n";
    return 0;
}
