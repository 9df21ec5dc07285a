// The exit codes every command-line tool and the simulator share, and the
// one way they read their command line: --help exits 0, anything CLI11
// cannot parse exits 2 after its message.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace qzcli {

constexpr int kExitOk = 0;        // the work is done
constexpr int kExitFailed = 1;    // the work failed (an input refused, a file unreadable)
constexpr int kExitUsage = 2;     // bad usage: unknown option, bad value, missing argument
constexpr int kExitTimedOut = 3;  // a wait timed out (scenario runs)

// The footer for --help; extra lines (such as the time-out code) come
// before the convention's last line.
inline std::string ExitFooter(const std::string& extra = "") {
    return "Exit status: 0 success, 1 the work failed, 2 bad usage" +
           (extra.empty() ? std::string(".") : ", " + extra + ".");
}

// Parses the command line. -1: go on; otherwise the exit code to end with
// (0 after --help or --version, kExitUsage after a parse error).
inline int Parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    return -1;
}

}  // namespace qzcli
