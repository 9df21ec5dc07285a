/*
 * Turns a stream of serial bytes plus caller-supplied times into log entries and state changes of
 * a simulated camera module. Feed, Advance and Flush share one order: CheckQuiet settles what has
 * gone silent, AdvanceTo moves recording, playback and clock up to the new time, and only then is
 * new input taken or open input closed. Bytes pass through ProcessByte into frame_, whole packets
 * through CompleteFrame into the open burst, and CloseBurst judges that burst, has CarryOut change
 * state_ and hands the entry to Append. Bytes that fit no packet gather in a separate garbage run
 * that ends in the same log. Because time is advanced first, a command acts on a state that is
 * already current for its own moment.
 */
#include "sim/camera/module_emulator.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "base/byte_order.h"
#include "base/hex_digits.h"

namespace camsim {

namespace {

// Garbage bytes kept for the log line.
constexpr size_t kGarbageHeadBytes = 16;

// Writes upper-case hex pairs with single spaces between them, so the bytes 0x24 0x09 give "24
// 09"; n of 0 gives an empty string.
std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i) {
            s += ' ';
        }
        s += base::kHexDigitsUpper[p[i] >> 4];
        s += base::kHexDigitsUpper[p[i] & 15];
    }
    return s;
}

std::string HexByte(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", v & 0xFFu);
    return buf;
}

void AddProblem(std::string* problems, const std::string& p) {
    if (!problems->empty()) {
        *problems += "; ";
    }
    *problems += p;
}

std::string CopiesText(int copies) {
    return std::to_string(copies) + (copies == 1 ? " copy" : " copies");
}

}  // namespace

// Reads exactly 9 bytes from payload, so the caller must supply that many. The sign is a flag bit
// rather than two's complement: the magnitude is masked out first and negated afterwards. A
// latitude word with magnitude 48123456 and the sign flag set becomes -48.123456 and 'S'.
PositionReport DecodePosition(const uint8_t* payload) {
    PositionReport p;
    p.word2 = base::GetBe32(payload);
    p.word1 = base::GetBe32(payload + 4);
    p.speedByte = payload[8];
    const bool south = (p.word1 & kGpsFlagSign) != 0;
    const bool west = (p.word2 & kGpsFlagSign) != 0;
    p.latitude = static_cast<double>(p.word1 & kGpsMagnitudeMask) / 1e6;
    p.longitude = static_cast<double>(p.word2 & kGpsMagnitudeMask) / 1e6;
    if (south) {
        p.latitude = -p.latitude;
    }
    if (west) {
        p.longitude = -p.longitude;
    }
    p.latHemisphere = south ? 'S' : 'N';
    p.lonHemisphere = west ? 'W' : 'E';
    p.noFix = (p.word2 & kGpsFlagNoFix) != 0;
    p.speedKnots = p.speedByte;
    return p;
}

// Zero limits are raised to 1 because later code depends on it: AdvanceTo divides by segmentMs and
// loops on it, and AddToCard evicts until the card is below its capacity, which 0 could never
// satisfy. The initial clock reading is tied to unit time 0, the initial value of clockBaseMs_.
ModuleEmulator::ModuleEmulator(const ModuleOptions& options) : options_(options) {
    if (options_.maxLog == 0) {
        options_.maxLog = 1;
    }
    if (options_.cardCapacity == 0) {
        options_.cardCapacity = 1;
    }
    if (options_.segmentMs == 0) {
        options_.segmentMs = 1;
    }
    if (!IsValid(options_.initialClock)) {
        options_.initialClock = ClockTime();
    }
    clockBaseSeconds_ = ToSeconds(options_.initialClock);
    state_.clock = options_.initialClock;
}

// Entry numbers in log_ have no holes, since Append numbers them in sequence and drops only from
// the front, so a position follows from a subtraction. With entries 5 to 9 held, afterN 6 gives
// index 6 - 5 + 1 = 2, which is entry 7. The early return keeps that index inside the log.
std::vector<Burst> ModuleEmulator::LogSince(uint64_t afterN) const {
    if (log_.empty() || afterN >= log_.back().n) {
        return {};
    }
    const uint64_t first = log_.front().n;
    const size_t from = afterN < first ? 0 : static_cast<size_t>(afterN - first + 1);
    return std::vector<Burst>(log_.begin() + static_cast<std::ptrdiff_t>(from), log_.end());
}

ClockTime ModuleEmulator::ClockAt(uint64_t ms) const {
    // Both times are unsigned, so the smaller is subtracted from the larger and the sign put on
    // afterwards. Part seconds are cut off: 2500 ms after the base reads 2 seconds later, 2500 ms
    // before it 2 seconds earlier.
    const int64_t elapsed = ms >= clockBaseMs_ ? static_cast<int64_t>((ms - clockBaseMs_) / 1000)
                                               : -static_cast<int64_t>((clockBaseMs_ - ms) / 1000);
    return FromSeconds(clockBaseSeconds_ + elapsed);
}

// ---- time ------------------------------------------------------------------

void ModuleEmulator::Feed(const uint8_t* data, size_t n, uint64_t unitMs) {
    // All bytes of one chunk count as arriving at the same time. CheckQuiet must come before them,
    // or a late byte would join a packet or burst that the silence has already ended.
    const uint64_t t = std::max(unitMs, now_);
    CheckQuiet(t);
    AdvanceTo(t);
    for (size_t i = 0; i < n; ++i) {
        ProcessByte(data[i], t);
    }
}

void ModuleEmulator::Advance(uint64_t unitMs) {
    const uint64_t t = std::max(unitMs, now_);
    CheckQuiet(t);
    AdvanceTo(t);
}

void ModuleEmulator::Flush(uint64_t unitMs) {
    const uint64_t t = std::max(unitMs, now_);
    CheckQuiet(t);
    AdvanceTo(t);
    // The half packet is moved first so that its bytes end up in the same garbage entry as any run
    // just before it.
    PartialFrameToGarbage();
    CloseGarbage();
    if (burstOpen_) {
        CloseBurst(t);
    }
}

// Needs the new time while now_ still holds the old one. The comparisons are strict: with a gap of
// 40 ms, silence of exactly 40 ms keeps a burst open and 41 ms ends it.
void ModuleEmulator::CheckQuiet(uint64_t t) {
    const uint64_t gap = options_.quietGapMs;
    if (frameLen_ > 0 && t - frameLastMs_ > gap) {
        // A packet arrives whole within the gap; a stalled one is noise.
        PartialFrameToGarbage();
    }
    if (burstOpen_ && t - burstLastMs_ > gap) {
        // The burst's command takes effect when its gap ran out, not when the caller happened to
        // look. With the last copy at 1000, a gap of 40 and a call at 5000, the command is carried
        // out at 1040, and the caller's own AdvanceTo then plays the remaining 3960 ms on the
        // changed state. Taking the later of end and now_ keeps time from running backwards.
        const uint64_t end = burstLastMs_ + gap;
        AdvanceTo(std::max(end, now_));
        CloseBurst(std::max(end, now_));
    }
    // A run stays open while a packet is being received, because those bytes may still turn out to
    // be garbage and belong to it.
    if (garbageCount_ > 0 && frameLen_ == 0 && t - garbageLastMs_ > gap) {
        CloseGarbage();
    }
}

// Brings recording, playback and clock from now_ up to t. Both the playback step and the change
// check at the end compare with the old time, so now_ is replaced only after recording and
// playback have been dealt with.
void ModuleEmulator::AdvanceTo(uint64_t t) {
    if (t < now_) {
        return;
    }
    const ClockTime before = state_.clock;
    const uint64_t playSecondBefore = state_.playPositionMs / 1000;
    if (state_.recording && state_.recordingIndex >= 0) {
        const uint64_t seg = options_.segmentMs;
        // After a long jump only the last card-full of files can survive:
        // skip the ones that would be dropped at once.
        const uint64_t files = (t - segmentStartMs_) / seg;
        // Example with a capacity of 2, files of 60000 ms and a start at 0: a jump to 600000 makes
        // files 10, so 7 are skipped and a file is opened at 420000. The loop below then adds
        // those starting at 480000, 540000 and 600000, just as if each had been written.
        if (files > options_.cardCapacity + 1) {
            Recording& cur = state_.card[static_cast<size_t>(state_.recordingIndex)];
            cur.lengthMs = seg;
            segmentStartMs_ += (files - options_.cardCapacity - 1) * seg;
            Recording next;
            next.name = RecordingName(ClockAt(segmentStartMs_));
            next.startMs = segmentStartMs_;
            AddToCard(std::move(next));
            state_.recordingIndex = static_cast<int>(state_.card.size()) - 1;
        }
        // A file is closed at its full length and the next starts exactly where it ended, not at
        // t, so files join without gaps however rarely time is advanced. The index is set again
        // after AddToCard because an eviction may have shifted or cleared it.
        while (t - segmentStartMs_ >= seg) {
            state_.card[static_cast<size_t>(state_.recordingIndex)].lengthMs = seg;
            segmentStartMs_ += seg;
            Recording next;
            next.name = RecordingName(ClockAt(segmentStartMs_));
            next.startMs = segmentStartMs_;
            AddToCard(std::move(next));
            state_.recordingIndex = static_cast<int>(state_.card.size()) - 1;
            Changed();
        }
        state_.card[static_cast<size_t>(state_.recordingIndex)].lengthMs = t - segmentStartMs_;
    }
    // Reaching the end stops playback at the recording's length: at 59000 of 60000, a step of 2500
    // ms gives 60000 and playing false. PLAY recognises that position and starts over.
    if (state_.playing && state_.selected >= 0) {
        const uint64_t length = state_.card[static_cast<size_t>(state_.selected)].lengthMs;
        state_.playPositionMs += t - now_;
        if (state_.playPositionMs >= length) {
            state_.playPositionMs = length;
            state_.playing = false;
            Changed();
        }
    }
    now_ = t;
    state_.nowMs = t;
    state_.clock = ClockAt(t);
    // Only a new clock second or a new whole second of playback counts as a change here, so
    // frequent calls do not move the counter each time.
    if (state_.clock != before || state_.playPositionMs / 1000 != playSecondBefore) {
        Changed();
    }
}

// ---- framing ---------------------------------------------------------------

void ModuleEmulator::ProcessByte(uint8_t b, uint64_t t) {
    // Outside a packet only the start byte is accepted. Inside one, a further "$" is plain data,
    // since payload and checksum may hold that value.
    if (frameLen_ == 0) {
        if (b == kPacketStart) {
            frame_[0] = b;
            frameLen_ = 1;
            frameNeed_ = 0;
            frameLastMs_ = t;
        } else {
            AddGarbage(b, t);
        }
        return;
    }
    frame_[frameLen_++] = b;
    frameLastMs_ = t;
    // The command byte alone decides the packet's length. The end byte is then checked at that
    // position only, so a 0x0A inside the payload does not end the packet early.
    if (frameLen_ == 2) {
        frameNeed_ = PacketBytes(b);
    }
    if (frameLen_ < frameNeed_) {
        return;
    }
    if (frame_[frameNeed_ - 1] == kPacketEnd) {
        CompleteFrame(t);
        frameLen_ = 0;
        return;
    }
    // No line feed where the packet ends: the "$" was noise. Look for the
    // next one among the bytes after it (at most 12, so this nests at most
    // that deep).
    uint8_t rest[kMaxPacketBytes];
    // The bytes are copied out because replaying them through ProcessByte writes into frame_
    // again. For 24 24 09 02 0B 0A, where the second 24 read as a command calls for 5 bytes, the
    // fifth byte 0B is no end byte. The first 24 becomes garbage, 24 09 02 0B is replayed as a new
    // start, and the next 0A completes it.
    const size_t n = frameLen_ - 1;
    std::copy(frame_ + 1, frame_ + frameLen_, rest);
    frameLen_ = 0;
    AddGarbage(kPacketStart, t);
    for (size_t i = 0; i < n; ++i) {
        ProcessByte(rest[i], t);
    }
}

// Gives up a packet that stopped short. Every byte becomes garbage, without a search for another
// "$" among them, and carries the time of the last byte received.
void ModuleEmulator::PartialFrameToGarbage() {
    if (frameLen_ == 0) {
        return;
    }
    const size_t n = frameLen_;
    frameLen_ = 0;
    for (size_t i = 0; i < n; ++i) {
        AddGarbage(frame_[i], frameLastMs_);
    }
}

// Counts the whole run but keeps only its head, so long noise costs no more memory than the log
// line needs.
void ModuleEmulator::AddGarbage(uint8_t b, uint64_t t) {
    if (garbageCount_ == 0) {
        garbageStartMs_ = t;
        garbageHead_.clear();
    }
    ++garbageCount_;
    garbageLastMs_ = t;
    if (garbageHead_.size() < kGarbageHeadBytes) {
        garbageHead_ += static_cast<char>(b);
    }
}

// Logs the run as one entry and resets it; with no run open it does nothing, so callers need not
// check. A run of 20 bytes shows 16 in hex followed by " ..." and the problem "garbage 20 bytes".
// The entry keeps command -1, by which Append tells it from a burst.
void ModuleEmulator::CloseGarbage() {
    if (garbageCount_ == 0) {
        return;
    }
    Burst e;
    e.tMs = garbageStartMs_;
    e.bytes = Hex(reinterpret_cast<const uint8_t*>(garbageHead_.data()), garbageHead_.size());
    if (garbageCount_ > garbageHead_.size()) {
        e.bytes += " ...";
    }
    if (state_.powered) {
        e.problem =
            "garbage " + std::to_string(garbageCount_) + (garbageCount_ == 1 ? " byte" : " bytes");
        counters_.garbageBytes += garbageCount_;
    } else {
        e.problem = "not powered";
    }
    garbageCount_ = 0;
    garbageHead_.clear();
    Append(std::move(e));
}

void ModuleEmulator::CompleteFrame(uint64_t t) {
    // Garbage before this packet is a finished run.
    CloseGarbage();
    const size_t len = frameNeed_;
    // A copy must match byte for byte, checksum included. Garbage between two copies does not end
    // the burst: it is logged at once, ahead of the burst's own entry, and counting goes on.
    if (burstOpen_ && burstLen_ == len && std::equal(frame_, frame_ + len, burst_) &&
        t - burstLastMs_ <= options_.quietGapMs) {
        if (copies_ < INT_MAX) {
            ++copies_;
        }
        burstLastMs_ = t;
        CloseBurstWhenWhole(t);
        return;
    }
    // A different packet ends the open burst, whose command is carried out before the new packet
    // takes over burst_.
    if (burstOpen_) {
        CloseBurst(t);
    }
    burstOpen_ = true;
    std::copy(frame_, frame_ + len, burst_);
    burstLen_ = len;
    copies_ = 1;
    burstFirstMs_ = t;
    burstLastMs_ = t;
    CloseBurstWhenWhole(t);
}

// A burst that holds all its copies (one for POSITION, six for every other
// command) is complete at once: the gap only ends bursts that fall short.
// Counting keeps two identical commands sent close together (TIME, a pause,
// TIME) apart however fast the unit's clock runs against the host's.
void ModuleEmulator::CloseBurstWhenWhole(uint64_t t) {
    // A seventh RECORD_START packet straight after six opens a burst of its own. It is logged as
    // "1 copy" with a repeated sequence, and so is not carried out a second time.
    const int whole = burst_[1] == 0 ? 1 : 6;
    if (burstOpen_ && copies_ >= whole) {
        CloseBurst(t);
    }
}

// The one place where entries are numbered, classified and counted. The class comes from the
// problem text alone: empty is ok, exactly "not powered" is ignored, anything else is bad, so that
// wording must match what CloseBurst and CloseGarbage write. Dropping old entries leaves the
// counters untouched.
void ModuleEmulator::Append(Burst entry) {
    entry.n = ++counters_.entries;
    if (entry.command >= 0) {
        ++counters_.bursts;
    }
    entry.ok = entry.problem.empty();
    if (entry.ok) {
        ++counters_.ok;
    } else if (entry.problem == "not powered") {
        ++counters_.ignored;
    } else {
        ++counters_.bad;
    }
    log_.push_back(std::move(entry));
    if (log_.size() > options_.maxLog) {
        log_.erase(log_.begin(),
                   log_.begin() + static_cast<std::ptrdiff_t>(log_.size() - options_.maxLog));
    }
    Changed();
}

// ---- bursts ----------------------------------------------------------------

void ModuleEmulator::CloseBurst(uint64_t execMs) {
    // Judges the packet in burst_ and logs it. Problems and carryOut are kept apart because some
    // faults, such as a missing copy, are reported while the command still takes effect. The
    // caller must have advanced time to execMs.
    burstOpen_ = false;
    const uint8_t* p = burst_;
    const uint8_t code = p[1];
    const size_t payload = PayloadBytes(code);
    Burst e;
    e.tMs = burstFirstMs_;
    e.command = code;
    const char* name = CommandName(code);
    e.name = name ? name : "?";
    e.copies = copies_;
    e.bytes = Hex(p, burstLen_);
    // An unknown code's single payload byte is shown as a sequence value too, but it is neither
    // checked nor remembered below.
    if (payload == 1 && (CarriesSequence(code) || !name)) {
        e.sequence = p[2];
    }
    if (!state_.powered) {
        e.problem = "not powered";
        e.note = "ignored";
        Append(std::move(e));
        return;
    }
    std::string problems;
    bool carryOut = true;
    // The checksum covers the command byte and the payload, without the "$", and sits right after
    // them.
    const bool intact = Checksum(p + 1, 1 + payload) == p[2 + payload];
    if (!intact) {
        AddProblem(&problems, "bad checksum");
        carryOut = false;
    } else if (!name) {
        AddProblem(&problems, "unknown command " + HexByte(code));
        carryOut = false;
    } else {
        if (copies_ != ExpectedCopies(code)) {
            AddProblem(&problems, CopiesText(copies_));
        }
        if (e.sequence >= 0) {
            // The mask makes 0 the successor of 255. Nothing is compared while lastSequence_ is
            // -1.
            if (lastSequence_ >= 0 && e.sequence != ((lastSequence_ + 1) & 0xFF)) {
                AddProblem(&problems, "sequence " + std::to_string(e.sequence) + " after " +
                                          std::to_string(lastSequence_));
                if (e.sequence == lastSequence_) {
                    carryOut = false;
                    e.note = "not carried out: repeated sequence";
                }
            }
            // The received value is remembered even after a skip, so one lost command is reported
            // once: 5, 7, 8 gives "sequence 7 after 5" and then nothing. Corrupt packets never get
            // here, so their value does not move the expectation.
            lastSequence_ = e.sequence;
        }
        if (code == TIME) {
            const ClockTime sent{2000 + p[2], p[3], p[4], p[5], p[6], p[7]};
            if (!IsValid(sent)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "invalid time %02u-%02u-%02u %02u:%02u:%02u",
                              unsigned{p[2]}, unsigned{p[3]}, unsigned{p[4]}, unsigned{p[5]},
                              unsigned{p[6]}, unsigned{p[7]});
                AddProblem(&problems, buf);
                carryOut = false;
            }
        }
    }
    e.problem = problems;
    if (carryOut) {
        CarryOut(p, burstFirstMs_, execMs, &e);
    } else if (e.note.empty()) {
        e.note = "not carried out";
    }
    Append(std::move(e));
}

// Applies one accepted command to state_ and describes the outcome in the entry's note. Commands
// that do not fit the current mode only leave a note. firstMs matters to TIME alone; the other
// commands that need a time use t, the moment of execution.
void ModuleEmulator::CarryOut(const uint8_t* p, uint64_t firstMs, uint64_t t, Burst* e) {
    ModuleState& s = state_;
    std::string note;
    switch (p[1]) {
        case POSITION:
            s.position = DecodePosition(p + 2);
            s.position.tMs = t;
            s.hasPosition = true;
            {
                char buf[96];
                std::snprintf(
                    buf, sizeof buf, "%c %.6f %c %.6f %d kn%s", s.position.latHemisphere,
                    s.position.latitude < 0 ? -s.position.latitude : s.position.latitude,
                    s.position.lonHemisphere,
                    s.position.longitude < 0 ? -s.position.longitude : s.position.longitude,
                    s.position.speedKnots, s.position.noFix ? " no fix" : "");
                note = buf;
            }
            break;
        case TIME: {
            const ClockTime sent{2000 + p[2], p[3], p[4], p[5], p[6], p[7]};
            // The packet was built when its first copy went out.
            clockBaseSeconds_ = ToSeconds(sent);
            clockBaseMs_ = firstMs;
            s.clockSet = true;
            // The clock is read at the present time, not set to the sent value: if the first copy
            // came 1200 ms ago, it already shows one second more. Existing recordings keep their
            // names.
            s.clock = ClockAt(now_);
            note = "clock " + FormatClock(sent);
            break;
        }
        case LANGUAGE:
            s.language = p[2];
            s.languageSet = true;
            note = "language " + std::to_string(s.language);
            break;
        case RECORD_START:
            // Recording and playback exclude each other: this leaves playback, and PLAYBACK_ENTER
            // stops recording.
            if (s.inPlayback) {
                LeavePlayback();
            }
            if (s.recording) {
                note = "already recording";
            } else {
                StartRecording(t);
                note = "recording " + s.card.back().name;
            }
            break;
        case RECORD_STOP:
            if (s.recording) {
                // The note is built before StopRecording, which clears recordingIndex.
                note = "stopped " + s.card[static_cast<size_t>(s.recordingIndex)].name;
                StopRecording(t);
            } else {
                note = "not recording";
            }
            break;
        case PLAYBACK_ENTER:
            // The front end counts itself as not recording once it enters
            // playback, without a stop command: entering playback stops.
            if (s.recording) {
                StopRecording(t);
            }
            s.inPlayback = true;
            s.playing = false;
            s.playPositionMs = 0;
            // Selects the newest recording, or gives -1 on an empty card. Entering again while
            // already in playback also returns to the newest.
            s.selected = static_cast<int>(s.card.size()) - 1;
            note = s.selected >= 0 ? "playback, selected " + s.card.back().name
                                   : "playback, card empty";
            break;
        case PLAYBACK_LEAVE:
            if (s.inPlayback) {
                LeavePlayback();
                note = "live view";
            } else {
                note = "not in playback";
            }
            break;
        case NEXT_UP:
        case NEXT_DOWN:
            if (!s.inPlayback) {
                note = "not in playback";
            } else if (s.card.empty()) {
                note = "card empty";
            } else {
                const int last = static_cast<int>(s.card.size()) - 1;
                // The card is ordered oldest first, so up means a lower index. With three
                // recordings and index 2 selected, NEXT_DOWN wants 3, is clamped back to 2 and
                // reports "already at the newest".
                const int want = s.selected + (p[1] == NEXT_UP ? -1 : 1);
                const int now = std::clamp(want, 0, last);
                if (now == s.selected) {
                    note = p[1] == NEXT_UP ? "already at the oldest" : "already at the newest";
                } else {
                    // The playing flag is left as it is, so a running playback carries on from the
                    // start of the newly selected recording.
                    s.selected = now;
                    s.playPositionMs = 0;
                    note = "selected " + s.card[static_cast<size_t>(now)].name;
                }
            }
            break;
        case PLAY:
            if (!s.inPlayback) {
                note = "not in playback";
            } else if (s.selected < 0) {
                note = "card empty";
            } else {
                const Recording& r = s.card[static_cast<size_t>(s.selected)];
                // A paused position is kept and resumed; only one at the end goes back to 0.
                if (s.playPositionMs >= r.lengthMs) {
                    s.playPositionMs = 0;
                }
                s.playing = true;
                note = "playing " + r.name;
            }
            break;
        case PREVIEW_STOP:
            if (s.playing) {
                s.playing = false;
                note = "paused";
            } else {
                note = "not playing";
            }
            break;
        case PREVIEW_LOCK: {
            int which = -1;
            // The recording in progress comes first; otherwise the selected one is meant. A lock
            // only protects against eviction in AddToCard, and FORMAT removes locked recordings as
            // well.
            if (s.recording) {
                which = s.recordingIndex;
            } else if (s.inPlayback) {
                which = s.selected;
            }
            if (which < 0) {
                note = "nothing to lock";
            } else {
                Recording& r = s.card[static_cast<size_t>(which)];
                note = (r.locked ? "already locked " : "locked ") + r.name;
                r.locked = true;
            }
            break;
        }
        case FORMAT:
            // Both indices point into the card, so they are reset together with it. Playback mode
            // itself stays on, with nothing selected.
            s.card.clear();
            s.recordingIndex = -1;
            s.selected = -1;
            s.playing = false;
            s.playPositionMs = 0;
            note = "card formatted";
            if (s.recording) {
                // Recording goes on, into a new file.
                s.recording = false;
                StartRecording(t);
                note += ", recording " + s.card.back().name;
            }
            break;
        // CloseBurst stores this burst's own sequence value before it calls CarryOut, so the reset
        // made here is not overwritten.
        case EXIT:
            // The front end leaves; the module keeps doing what it does. The
            // next front end counts its sequence from the start again.
            lastSequence_ = -1;
            note = "front end left";
            break;
        case FLICKER_50HZ:
            s.flickerHz = 50;
            note = "50 Hz";
            break;
        case FLICKER_60HZ:
            s.flickerHz = 60;
            note = "60 Hz";
            break;
        case SOUND_ON:
            s.soundOn = true;
            note = "sound on";
            break;
        case SOUND_OFF:
            s.soundOn = false;
            note = "sound off";
            break;
        default:
            break;
    }
    if (e->note.empty()) {
        e->note = note;
    }
    Changed();
}

// ---- the card --------------------------------------------------------------

void ModuleEmulator::StartRecording(uint64_t t) {
    // Callers make sure that no recording is running. The file's length stays 0 until AdvanceTo
    // updates it, and segmentStartMs_ is set to the same start, from which the rollover is
    // counted.
    Recording r;
    r.name = RecordingName(ClockAt(t));
    r.startMs = t;
    AddToCard(std::move(r));
    state_.recordingIndex = static_cast<int>(state_.card.size()) - 1;
    state_.recording = true;
    segmentStartMs_ = t;
}

// Expects time to be advanced to t already, so that finished files have been split off and the
// length covers only the current one.
void ModuleEmulator::StopRecording(uint64_t t) {
    if (state_.recordingIndex >= 0) {
        Recording& r = state_.card[static_cast<size_t>(state_.recordingIndex)];
        r.lengthMs = t - r.startMs;
    }
    state_.recordingIndex = -1;
    state_.recording = false;
}

void ModuleEmulator::AddToCard(Recording rec) {
    std::vector<Recording>& card = state_.card;
    // Two files started within one second of module clock (or after the clock
    // was set back) get distinct names.
    const std::string base = rec.name;
    for (int k = 2; std::any_of(card.begin(), card.end(),
                                [&](const Recording& r) { return r.name == rec.name; });
         ++k) {
        // The suffix is put on the original name each time, in front of the four characters of
        // ".avi". A second "20130509_083000.avi" becomes "20130509_083000_2.avi" and a third ends
        // in "_3.avi", not "_2_3.avi".
        rec.name = base.substr(0, base.size() - 4) + "_" + std::to_string(k) + ".avi";
    }
    while (card.size() >= options_.cardCapacity) {
        // Loop recording: the oldest unlocked file goes; when every file is
        // locked, the oldest one.
        auto victim =
            std::find_if(card.begin(), card.end(), [](const Recording& r) { return !r.locked; });
        if (victim == card.end()) {
            victim = card.begin();
        }
        // The position is taken before erase, which invalidates the iterator. Indices behind it
        // move down by one and an index to the erased file becomes -1: after file 0 goes, index 2
        // turns into 1. Callers point recordingIndex at the new file afterwards.
        const int index = static_cast<int>(victim - card.begin());
        card.erase(victim);
        auto shift = [index](int* i) {
            if (*i == index) {
                *i = -1;
            } else if (*i > index) {
                --*i;
            }
        };
        shift(&state_.recordingIndex);
        shift(&state_.selected);
    }
    card.push_back(std::move(rec));
}

// Clears everything that has meaning only in playback; it does not start a recording again.
void ModuleEmulator::LeavePlayback() {
    state_.inPlayback = false;
    state_.playing = false;
    state_.selected = -1;
    state_.playPositionMs = 0;
}

// ---- power -----------------------------------------------------------------

void ModuleEmulator::SetPower(bool on, uint64_t unitMs) {
    const uint64_t t = std::max(unitMs, now_);
    // What arrived so far was received with the old power state.
    Flush(t);
    // Reset after the flush, so that bursts received earlier are still checked against the old
    // sequence.
    lastSequence_ = -1;
    if (on && !state_.powered) {
        state_.powered = true;
        if (options_.recordOnPowerUp) {
            StartRecording(t);
        }
    } else if (!on && state_.powered) {
        // The recording gets its final length before power goes. The card, the settings and the
        // last position are kept while the module is off.
        if (state_.recording) {
            StopRecording(t);
        }
        LeavePlayback();
        state_.powered = false;
    }
    Changed();
}

}  // namespace camsim
