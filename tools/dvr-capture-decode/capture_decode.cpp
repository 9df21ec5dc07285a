#include "tools/dvr-capture-decode/capture_decode.h"

#include <cstdio>

namespace capture {

namespace {

camsim::ModuleOptions Options() {
    camsim::ModuleOptions o;
    // The real module's recording is not known from its line.
    o.recordOnPowerUp = false;
    return o;
}

}  // namespace

Decoder::Decoder() : module_(Options()) {
    module_.SetPower(true, 0);
}

void Decoder::Feed(const uint8_t* data, size_t n, uint64_t ms) {
    module_.Feed(data, n, ms);
}

void Decoder::Advance(uint64_t ms) {
    module_.Advance(ms);
}

void Decoder::Finish(uint64_t ms) {
    module_.Flush(ms);
}

std::vector<camsim::Burst> Decoder::Take() {
    std::vector<camsim::Burst> out = module_.LogSince(taken_);
    if (!out.empty()) {
        taken_ = out.back().n;
    }
    return out;
}

std::vector<camsim::Burst> DecodeBytes(const std::string& bytes, camsim::Counters* counts) {
    Decoder d;
    for (size_t i = 0; i < bytes.size(); ++i) {
        d.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + i, 1, LineMs(i));
    }
    d.Finish(LineMs(bytes.size()));
    if (counts != nullptr) {
        *counts = d.Count();
    }
    return d.Take();
}

std::string TableHead() {
    char line[160];
    std::snprintf(line, sizeof line, "%6s %9s %4s %-14s %2s %4s  %-38s %s", "#", "line s", "cmd",
                  "name", "x", "seq", "bytes", "result");
    return line;
}

std::string TableRow(const camsim::Burst& b) {
    char cmd[16] = "-";
    if (b.command >= 0) {
        std::snprintf(cmd, sizeof cmd, "0x%02X", b.command);
    }
    const std::string name = !b.name.empty() ? b.name : b.command < 0 ? "garbage" : "?";
    const std::string seq = b.sequence >= 0 ? std::to_string(b.sequence) : "-";
    std::string result = b.ok ? (b.note.empty() ? "ok" : b.note)
                              : b.problem + (b.note.empty() ? "" : " - " + b.note);
    // The fixed columns, then the bytes and the result, which have no bound.
    char head[128];
    std::snprintf(head, sizeof head, "%6llu %9.3f %4s ", static_cast<unsigned long long>(b.n),
                  static_cast<double>(b.tMs) / 1000.0, cmd);
    std::string line = head;
    auto padded = [&line](const std::string& text, size_t width) {
        line += text;
        if (text.size() < width) {
            line.append(width - text.size(), ' ');
        }
    };
    padded(name, 14);
    char copies[16];
    std::snprintf(copies, sizeof copies, " %2d ", b.copies);
    line += copies;
    line.append(seq.size() < 4 ? 4 - seq.size() : 0, ' ');
    line += seq;
    line += "  ";
    padded(b.bytes, 38);
    line += " ";
    line += result;
    return line;
}

}  // namespace capture
