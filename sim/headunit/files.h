// The device's disk as the simulator keeps it: laid out from the assets on
// first start, the two programs refreshed from the build at every start, and
// the files other programs read (the settings, the start list, the registry)
// read and written for the API. Every write replaces the file atomically
// (temporary file in the same folder, flushed, renamed over, folder flushed).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/headunit/api_requests.h"

namespace headunit {

// Target paths of the files.
constexpr const char* kStartList = "\\Apps\\index.ini";
constexpr const char* kSettingsFile = "\\Apps\\Orvetta\\DvrSet.ini";
constexpr const char* kRegistryFile = "\\Registry.ini";
constexpr const char* kFrontEnd = "\\Apps\\Orvetta\\QZOrvetta.exe";
constexpr const char* kLauncher = "\\Apps\\Orvetta\\Kickstand.exe";

// Lays out the disk at root (plat::host::SetDiskRoot must name it) when it
// is empty or missing; copies QZOrvetta and Kickstand from programsDir when
// they are there and differ from the disk's. *log gets what was done.
bool PrepareDisk(const std::string& root, const std::string& assets, const std::string& programsDir,
                 std::vector<std::string>* log, std::string* error);

bool WriteFileAtomically(const std::string& hostPath, const std::string& bytes, std::string* error);
// The host path of a target path on the disk.
std::string HostPath(const std::string& targetPath);

// {"DvrSet.ini": {section: {key: value}}, "index.ini": {...}}
nlohmann::json ReadSettings();
bool WriteSettings(const std::vector<api::IniChange>& changes, std::string* error);
// {key path: {name: number | text | "hex:.."}}
nlohmann::json ReadRegistry();
bool WriteRegistry(const std::vector<api::RegistryChange>& changes, std::string* error);

}  // namespace headunit
