// The application object of the front end: single instance, the kind of
// start taken from the command line, and the modal main window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/handle.h"

class RecorderApp {
  public:
    RecorderApp();
    ~RecorderApp();
    RecorderApp(const RecorderApp&) = delete;
    RecorderApp& operator=(const RecorderApp&) = delete;

    // Runs once at start. Always false: the process ends when it returns.
    bool InitInstance();
    // Splits the raw command line into commandTokens, two tokens a pass.
    void SplitCommandLine();
    // Looks at the tokens in pairs; "-c" at an even index selects a
    // foreground start and records the token after it.
    void ScanOptions();

    std::vector<std::string> commandTokens;
    std::vector<std::string> optionValues;
    // "__Orvetta_Running__", kept open for the whole life of the first
    // instance: the open handle is what a later launch finds.
    plat::Handle runningEvent = plat::kNullHandle;
    // 1 = background start, 0 = foreground start.
    int32_t backgroundStart = 0;

  private:
    std::string registryKey_;
};

// The process's application object.
RecorderApp& TheApp();
