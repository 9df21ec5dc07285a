// The program's own file name (a target path) and its command line: set by
// the tools and tests, or taken once from what the backend finds. Both
// backends keep them this way; each gives only its own defaults.
#pragma once

#include <mutex>
#include <string>

namespace plat::host {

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

}  // namespace plat::host
