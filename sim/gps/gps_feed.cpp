/*
 * Turns elapsed unit time into byte slots of the line and hands out the bytes whose slots have
 * passed. BytesDue drives it: NextChunk refills pending_ from the log or the drive, slot_ advances
 * as bytes go out, and each finished line goes to LineSent, which updates the fix and the track. A
 * caller too far behind makes SkipTo move the source ahead first. slot_ covers sent, skipped and
 * idle time alike, so it is the position on the line, while sent_ counts only bytes returned.
 */
#include "sim/gps/gps_feed.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "sim/gps/nmea_sentence.h"

namespace gpssim {

namespace {

// Byte slots of the line in `elapsed` ms, without overflow for any time.
uint64_t SlotsIn(uint64_t elapsedMs) {
    // Whole seconds and the remainder are scaled apart: 1500 ms gives 480 + 240 = 720 slots.
    // Rounding down leaves out a byte still on its way.
    return elapsedMs / 1000 * GpsFeed::kBytesPerSecond +
           elapsedMs % 1000 * GpsFeed::kBytesPerSecond / 1000;
}

}  // namespace

GpsFeed GpsFeed::Replay(const std::string& logText, uint64_t startMs) {
    GpsFeed f;
    f.startMs_ = startMs;
    size_t pos = 0;
    while (pos < logText.size()) {
        size_t end = logText.find('\n', pos);
        if (end == std::string::npos) {
            end = logText.size();
        }
        std::string line = logText.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        line += "\r\n";
        f.loopBytes_ += line.size();
        f.lines_.push_back(std::move(line));
    }
    // Without a line to send the source stays kNone, and BytesDue returns early. NextChunk and
    // SkipTo rely on that, as they divide by lines_.size() and loopBytes_.
    if (!f.lines_.empty()) {
        f.source_ = FeedSource::kLog;
    }
    return f;
}

bool GpsFeed::ReplayFile(const std::string& path, GpsFeed* out, std::string* error,
                         uint64_t startMs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) {
            *error = "cannot open " + path;
        }
        return false;
    }
    std::string text;
    char buf[65536];
    // The last, short read fails but still delivers bytes; the gcount test keeps that tail.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxLogBytes) {
            if (error) {
                *error = path + " is larger than " + std::to_string(kMaxLogBytes) + " bytes";
            }
            return false;
        }
    }
    *out = Replay(text, startMs);
    return true;
}

GpsFeed GpsFeed::Drive(const DriveOptions& options, uint64_t startMs) {
    GpsFeed f;
    f.source_ = FeedSource::kDrive;
    f.startMs_ = startMs;
    f.drive_ = SyntheticDrive(options);
    return f;
}

uint64_t GpsFeed::SlotTime(uint64_t slot) const {
    // The byte in slot s has gone out completely at (s + 1) / 480 s.
    const uint64_t n = slot + 1;
    // Rounded up, to match SlotsIn: slot 0 gives (1000 + 479) / 480 = 3 ms, the first time at
    // which SlotsIn counts one byte.
    return startMs_ + n / kBytesPerSecond * 1000 +
           (n % kBytesPerSecond * 1000 + kBytesPerSecond - 1) / kBytesPerSecond;
}

std::string GpsFeed::BytesDue(uint64_t unitMs) {
    if (source_ == FeedSource::kNone || unitMs < startMs_) {
        return {};
    }
    const uint64_t due = SlotsIn(unitMs - startMs_);
    if (due <= slot_) {
        return {};
    }
    if (due - slot_ > kMaxCatchUpBytes) {
        SkipTo(due - kMaxCatchUpBytes);
    }
    std::string out;
    while (slot_ < due) {
        if (pendingPos_ >= pending_.size()) {
            if (!NextChunk(due)) {
                break;
            }
            continue;
        }
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(pending_.size() - pendingPos_, due - slot_));
        for (size_t i = 0; i < take; ++i) {
            const char c = pending_[pendingPos_ + i];
            out += c;
            // Growth stops at 161 bytes, one over the limit, so ReadSentence refuses an overlong
            // line instead of reading a cut one.
            if (readBack_.size() <= kMaxSentenceBytes) {
                readBack_ += c;
            }
            if (c == '\n') {
                LineSent(readBack_, slot_ + i);
                readBack_.clear();
            }
        }
        pendingPos_ += take;
        slot_ += take;
        sent_ += take;
    }
    return out;
}

bool GpsFeed::NextChunk(uint64_t slotsDue) {
    pending_.clear();
    pendingPos_ = 0;
    if (source_ == FeedSource::kLog) {
        pending_ = lines_[nextLine_];
        nextLine_ = (nextLine_ + 1) % lines_.size();
        return true;
    }
    // The drive: each epoch starts on its second; the line is idle until then.
    const uint64_t start = drive_.Epoch() * kBytesPerSecond;
    // Epoch 2 starts at slot 960. With 900 slots due the line is idle up to 900, and using those
    // slots up here ends the loop in BytesDue.
    if (start >= slotsDue) {
        slot_ = slotsDue;
        return false;
    }
    // An epoch that is already late starts at the current slot, never back in time.
    slot_ = std::max(slot_, start);
    pending_ = drive_.Next().sentences;
    return true;
}

void GpsFeed::SkipTo(uint64_t target) {
    const uint64_t from = slot_;
    // The rest of what was being sent, and the line read back with it.
    const uint64_t rest = std::min<uint64_t>(pending_.size() - pendingPos_, target - slot_);
    pendingPos_ += static_cast<size_t>(rest);
    slot_ += rest;
    // A partial sentence must not be read back: mark it as too long.
    readBack_.assign(kMaxSentenceBytes + 1, ' ');
    if (slot_ < target) {
        if (source_ == FeedSource::kLog) {
            // A whole loop ends on the line it began with, so full loops are skipped by arithmetic
            // and only the rest is walked line by line.
            const uint64_t loops = (target - slot_) / loopBytes_;
            slot_ += loops * loopBytes_;
            while (slot_ + lines_[nextLine_].size() <= target) {
                slot_ += lines_[nextLine_].size();
                nextLine_ = (nextLine_ + 1) % lines_.size();
            }
            pending_ = lines_[nextLine_];
            nextLine_ = (nextLine_ + 1) % lines_.size();
            // The target can fall inside a line: one of 70 bytes starting at slot 4990, with
            // target 5000, goes on from its byte 10.
            pendingPos_ = static_cast<size_t>(target - slot_);
        } else {
            const uint64_t epoch = target / kBytesPerSecond;
            if (drive_.Epoch() < epoch) {
                drive_.Skip(epoch - drive_.Epoch());
            }
            pending_.clear();
            pendingPos_ = 0;
        }
        slot_ = target;
    }
    dropped_ += slot_ - from;
}

void GpsFeed::LineSent(const std::string& line, uint64_t slot) {
    SentenceFields f;
    if (!ReadSentence(line, &f)) {
        return;
    }
    const uint64_t when = SlotTime(slot);
    fix_.known = true;
    fix_.unitMs = when;
    // Fields missing from a sentence leave the earlier values in place, so the last position
    // outlives a dropout.
    if (!f.utc.empty()) {
        fix_.utc = f.utc;
    }
    if (f.hasPosition) {
        fix_.hasPosition = true;
        fix_.latitude = f.latitude;
        fix_.longitude = f.longitude;
    }
    if (f.kind == SentenceFields::kRmc) {
        fix_.status = f.status;
        sawRmc_ = true;
        if (f.hasSpeed) {
            fix_.knots = f.knots;
        }
        // Only RMC adds to the track; a GGA for the same second would add the point twice.
        if (f.status == 'A' && f.hasPosition) {
            track_.push_back({f.latitude, f.longitude, when});
            if (track_.size() > kTrackPoints) {
                track_.pop_front();
            }
        }
    } else {
        if (!sawRmc_) {
            fix_.status = f.status;
        }
        fix_.satellites = f.satellites;
    }
}

}  // namespace gpssim
