/*
 * Joins two models, the camera module and the driver that switches its power, into one device
 * behind a fake serial port. Bytes accepted on the line are fed to the module from the port's
 * far-end callback, while driver requests arrive through Dvr, which passes power changes on to the
 * module. Both models sit behind one mutex and are stamped with the same tick clock. The free
 * functions at the end turn the module's decoded bursts into text and put them in place of the raw
 * writes in a journal.
 */
#include "tests/fakes/camera_module.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/portable/control.h"
#include "tests/fakes/fake_head_unit.h"

namespace fakes {

// The port calls the far end with its own lock held, so the lock order is port first, then mutex_.
// Code that holds mutex_ must therefore not call into the port.
CameraModule::CameraModule(FakeSerialPort& line, bool powered) : line_(line) {
    if (powered) {
        module_.SetPower(true, plat::GetTickCount());
    }
    line_.AttachFarEnd([this](const uint8_t* bytes, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        module_.Feed(bytes, n, plat::GetTickCount());
    });
}

CameraModule::~CameraModule() {
    // The callback holds this object's address, so it has to go before the members do. Detaching
    // takes the port's lock and so waits for a write that is being delivered.
    line_.AttachFarEnd(nullptr);
}

plat::host::DriverReply CameraModule::Dvr(const plat::host::DriverRequest& request, bool journal,
                                          std::string* change) {
    std::string entry;
    plat::host::DriverReply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t now = plat::GetTickCount();
        const uint64_t before = dvr_.requests();
        reply = dvr_.Handle(request, static_cast<int64_t>(now));
        // The driver's request count tells whether it took the request; if it did not move, the
        // last history entry belongs to an earlier request and must not be read.
        if (dvr_.requests() != before) {
            const sim::DvrDevice::Change& c = dvr_.history().back();
            entry = "dvr " + c.what + " " + std::to_string(c.value);
            if (c.what == "power") {
                module_.SetPower(c.value != 0, now);
            }
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "dvr refused 0x%x", request.code);
            entry = text;
        }
    }
    if (journal) {
        plat::host::JournalAppend(entry);
    }
    if (change != nullptr) {
        *change = entry;
    }
    return reply;
}

std::vector<camsim::Burst> CameraModule::TakeLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    module_.Flush(plat::GetTickCount());
    std::vector<camsim::Burst> out = module_.LogSince(taken_);
    if (!out.empty()) {
        // Remembers the number of the last burst handed out, so the next call starts after it; an
        // empty result leaves the mark where it was.
        taken_ = out.back().n;
    }
    return out;
}

camsim::ModuleState CameraModule::State() {
    std::lock_guard<std::mutex> lock(mutex_);
    module_.Advance(plat::GetTickCount());
    return module_.State();
}

bool CameraModule::Power() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dvr_.power();
}

bool CameraModule::Display() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dvr_.display();
}

uint32_t CameraModule::Led() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dvr_.led();
}

std::string BurstLine(const camsim::Burst& b) {
    if (b.command < 0) {
        return "garbage " + b.bytes + " ! " + b.problem;
    }
    std::string line = b.name;
    if (b.sequence >= 0) {
        line += " #" + std::to_string(b.sequence);
    }
    line += " x" + std::to_string(b.copies);
    if (b.command == camsim::TIME || b.command == camsim::LANGUAGE ||
        b.command == camsim::POSITION) {
        line += " " + b.note;
    }
    if (!b.ok) {
        line += " ! " + b.problem;
    }
    return line;
}

std::vector<std::string> FoldBursts(const std::vector<std::string>& journal,
                                    const std::string& writePrefix,
                                    const std::vector<camsim::Burst>& bursts,
                                    const std::function<std::string(const camsim::Burst&)>& line) {
    std::vector<std::string> out;
    size_t next = 0;
    for (size_t i = 0; i < journal.size(); ++i) {
        const std::string& e = journal[i];
        if (next >= bursts.size() || e.compare(0, writePrefix.size(), writePrefix) != 0) {
            out.push_back(e);
            continue;
        }
        const camsim::Burst& burst = bursts[next];
        const size_t copies = burst.copies > 0 ? static_cast<size_t>(burst.copies) : 1;
        // A burst of n copies covers one write and then n - 1 pairs of write and sleep: 3 copies
        // give 2 * 3 - 1 = 5 entries. Counts below 1 were raised to 1, so this cannot wrap.
        const size_t span = 2 * copies - 1;
        // The length check comes last but still guards the loop below, which reads ahead only
        // while whole is true.
        bool whole = burst.command >= 0 &&
                     Unhex(e.substr(writePrefix.size())) == Unhex(burst.bytes) &&
                     i + span <= journal.size();
        for (size_t k = 1; whole && k < copies; ++k) {
            whole = journal[i + 2 * k - 1] == e && journal[i + 2 * k] == "sleep 10";
        }
        if (!whole) {
            out.push_back(e);
            continue;
        }
        // Moves on only after a fold, so a burst that never matches keeps its turn and later
        // writes stay unfolded.
        ++next;
        out.push_back(line(burst));
        // The loop's own increment adds the last step past the burst.
        i += span - 1;
    }
    return out;
}

}  // namespace fakes
