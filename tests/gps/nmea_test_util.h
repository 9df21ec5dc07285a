// Helpers for the parser tests: framing sentences and feeding bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gps/nmea_parser.h"

namespace nmea_test {

// "$" body "*" checksum "\r\n", the checksum computed over body.
inline std::string Framed(const std::string& body, const char* ending = "\r\n") {
    uint8_t sum = 0;
    for (char c : body) {
        sum ^= static_cast<uint8_t>(c);
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return "$" + body + "*" + hex + ending;
}

// Feeds text in chunks of the given size; returns the sum of the results.
inline int Feed(CNMEAParser& parser, const std::string& text, size_t chunk = 1) {
    int accepted = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size(); i += chunk) {
        const size_t n = text.size() - i < chunk ? text.size() - i : chunk;
        accepted += parser.ParseBuffer(p + i, static_cast<uint32_t>(n));
    }
    return accepted;
}

// Records the readings after every accepted RMC.
struct RmcRecorder {
    std::vector<NmeaFix> fixes;

    static void Hook(void* context, NmeaSentence kind, const NmeaFix& fix) {
        if (kind == NmeaSentence::Rmc) {
            static_cast<RmcRecorder*>(context)->fixes.push_back(fix);
        }
    }
    void Attach(CNMEAParser& parser) { parser.SetSentenceHook(&RmcRecorder::Hook, this); }
};

}  // namespace nmea_test
