/*
 * Decides whether this process becomes the running instance, and with which kind of start. A named
 * event tells the first launch from a later one, which signals the event and ends. The first
 * launch splits its command line, scans the tokens and runs the modal dialog. SplitCommandLine has
 * to come before ScanOptions, and both before the dialog is built, because its constructor takes
 * backgroundStart.
 */
#include "shell/recorder_app.h"

#include "platform/module.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "shell/recorder_dialog.h"

namespace {

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void TrimLeft(std::string* text) {
    size_t n = 0;
    while (n < text->size() && IsWhiteSpace((*text)[n])) {
        ++n;
    }
    text->erase(0, n);
}

}  // namespace

RecorderApp::RecorderApp() = default;

RecorderApp::~RecorderApp() {
    commandTokens.clear();
    optionValues.clear();
}

bool RecorderApp::InitInstance() {
    // The framework's profile key; nothing is ever read or written under it.
    registryKey_ = "Local AppWizard-Generated Applications";

    runningEvent = plat::CreateEvent("__Orvetta_Running__", false, false);
    // Read directly after CreateEvent, before another call can replace the error code: the handle
    // alone does not tell a new event from an existing one.
    if (plat::GetLastError() == plat::ERROR_ALREADY_EXISTS) {
        // Another instance runs: ask it to come forward and end.
        plat::SetEvent(runningEvent);
        plat::CloseHandle(runningEvent);
        plat::Trace("************Recorder is Running**************\n");
        return false;
    }

    backgroundStart = 1;
    SplitCommandLine();
    ScanOptions();

    RecorderDialog dialog(backgroundStart);
    dialog.SetAsMainWindow();
    dialog.DoModal();
    return false;
}

void RecorderApp::SplitCommandLine() {
    std::string w = plat::GetCommandLine();
    for (char& c : w) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    plat::DebugTrace("%s\r\n", w.c_str());

    while (!w.empty()) {
        // First token of the pass.
        size_t p = w.find(' ');
        if (p == std::string::npos) {
            // A single remaining word becomes the second token behind an empty first one: "-c x y"
            // gives "-c", "x", "", "y". Each pass adds two tokens, so the pairs stay aligned.
            commandTokens.emplace_back();
            TrimLeft(&w);
        } else if (p == 0) {
            commandTokens.push_back(w);
            w.clear();
        } else {
            commandTokens.push_back(w.substr(0, p));
            w.erase(0, p);
            TrimLeft(&w);
        }
        // Second token of the pass.
        p = w.find(' ');
        if (p == std::string::npos) {
            commandTokens.push_back(w);
            w.clear();
        } else {
            commandTokens.push_back(w.substr(0, p));
            w.erase(0, p);
            TrimLeft(&w);
        }
    }
}

void RecorderApp::ScanOptions() {
    const size_t count = commandTokens.size();
    // The bound i + 1 < count keeps the value's index in range, also when there are no tokens.
    for (size_t i = 0; i + 1 < count; i += 2) {
        if (commandTokens[i] == "-c") {
            const std::string& value = commandTokens[i + 1];
            optionValues.push_back(value);
            plat::Trace("params: %s\n", value.c_str());
            backgroundStart = 0;
        }
    }
}
