// The program's own file name (a target path) and its command line: set by
// the tools and tests, or taken once from what the backend finds. Both
// backends keep them this way; each gives only its own defaults. This header
// defines the functions of platform/module.h and SetModuleFileName and
// SetCommandLine, so it is included by the backend's module.cpp and nowhere
// else.
#pragma once

#include <mutex>
#include <string>

#include "platform/module.h"
#include "platform/portable/control.h"

namespace plat::host {

// --- what the backend gives ---
// The program's file as a target path, and the text after its program token.
std::string DefaultModule();
std::string DefaultCommandLine();
// Ends the process with code, its output written out.
[[noreturn]] void EndProcess(int code);

class ModuleState {
  public:
    void SetModule(const std::string& targetPath) { Set(&module_, targetPath); }
    void SetCommandLine(const std::string& text) { Set(&commandLine_, text); }
    // The value set, else the backend's default, taken at the first call.
    std::string Module(std::string (*fallback)()) { return Get(&module_, fallback); }
    std::string CommandLine(std::string (*fallback)()) { return Get(&commandLine_, fallback); }

  private:
    struct Value {
        bool set = false;
        std::string text;
    };

    void Set(Value* v, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        v->text = text;
        v->set = true;
    }

    std::string Get(Value* v, std::string (*fallback)()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!v->set) {
            v->text = fallback();
            v->set = true;
        }
        return v->text;
    }

    std::mutex mutex_;
    Value module_;
    Value commandLine_;
};

inline ModuleState& TheModule() {
    static ModuleState* state = new ModuleState;
    return *state;
}

void SetModuleFileName(const std::string& targetPath) {
    TheModule().SetModule(targetPath);
}

void SetCommandLine(const std::string& text) {
    TheModule().SetCommandLine(text);
}

}  // namespace plat::host

namespace plat {

std::string GetModuleFileName() {
    return host::TheModule().Module(host::DefaultModule);
}

std::string GetCommandLine() {
    return host::TheModule().CommandLine(host::DefaultCommandLine);
}

void ExitProcess(int code) {
    host::EndProcess(code);
}

}  // namespace plat
