// A stand-in for a program of the unit, for the simulator's own tests: it
// behaves as its command line says, through the real host backend.
//   (empty)   connect to the unit, open "DVR1:", place its window as a
//             background start does, then wait for "__Orvetta_exit__" and
//             end with exit code 0
//   exit N    end at once with exit code N
//   crash     end by SIGABRT
//   say TEXT  print TEXT as one line, wait for "__Orvetta_exit__", then end
//             with exit code 0
//   spawn     print a line, start \Apps\Orvetta\Child.exe with "say ...",
//             wait until it ended, then end with its exit code
//   linger    connect to the unit, show its window, leave a child process
//             that holds the connection's socket (for at most 60 s), print
//             "lingering PID" with the child's pid, and end at once
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/driver.h"
#include "platform/handle.h"
#include "platform/module.h"
#include "platform/portable/head_unit.h"
#include "platform/sync.h"
#include "platform/window.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command.rfind("exit ", 0) == 0) {
        return std::atoi(command.c_str() + 5);
    }
    if (command == "crash") {
        std::abort();
    }
    if (command.rfind("say ", 0) == 0) {
        // The event exists before the line shows: whoever sets it once the
        // line is seen ends the wait, however late the wait begins.
        const plat::Handle done = plat::CreateEvent("__Orvetta_exit__", false, false);
        std::printf("%s\n", command.c_str() + 4);
        std::fflush(stdout);
        plat::WaitForSingleObject(done, plat::INFINITE);
        return 0;
    }
    if (command == "spawn") {
        std::printf("the parent speaks\n");
        std::fflush(stdout);
        plat::ProcessInformation child{};
        if (!plat::CreateProcess("\\Apps\\Orvetta\\Child.exe", "say the child speaks", &child)) {
            return 3;
        }
        plat::WaitForSingleObject(child.process, plat::INFINITE);
        uint32_t code = 4;
        plat::GetExitCodeProcess(child.process, &code);
        return static_cast<int>(code);
    }
    plat::host::HeadUnit& unit = plat::host::CurrentHeadUnit();
    if (!unit.Present()) {
        return 2;
    }
    if (command == "linger") {
        unit.WindowShow(plat::SW_SHOWNORMAL);
        const pid_t child = fork();
        if (child == 0) {
            // Holds every descriptor of its parent, the unit's socket too.
            alarm(60);
            for (;;) {
                pause();
            }
        }
        std::printf("lingering %d\n", static_cast<int>(child));
        std::fflush(stdout);
        // Ends without closing anything: the socket stays open in the child.
        _exit(child > 0 ? 0 : 5);
    }
    const plat::Handle exit = plat::CreateEvent("__Orvetta_exit__", false, false);
    unit.DriverOpen("DVR1:", plat::GENERIC_EXECUTE);
    unit.WindowShow(plat::SW_HIDE);
    unit.WindowPos(plat::HWND_TOPMOST, 0, 0, 0, 0, plat::SWP_NOZORDER);
    unit.WindowShow(plat::SW_SHOWNORMAL);
    plat::WaitForSingleObject(exit, plat::INFINITE);
    return 0;
}
