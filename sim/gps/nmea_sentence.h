// NMEA 0183 sentences as the simulated receiver writes and reads them back:
// building a sentence with its checksum, and reading the few fields of RMC
// and GGA that the feed reports as its last fix. The reader is bounded and
// never trusts the line: anything malformed is simply not a fix.
#pragma once

#include <string>

namespace gpssim {

// The longest line read (the standard's limit is 82 characters with the
// line end; some receivers send a little more).
constexpr size_t kMaxSentenceBytes = 160;

// "$" + body + "*" + two hex digits of the XOR of the body + CR LF.
std::string Sentence(const std::string& body);

struct SentenceFields {
    enum Kind { kOther, kRmc, kGga } kind = kOther;
    // RMC: status 'A' or 'V' (empty field: 'V'); GGA: 'A' when the quality
    // field is above 0, else 'V'.
    char status = 0;
    bool hasPosition = false;
    double latitude = 0;   // signed degrees
    double longitude = 0;  // signed degrees
    bool hasSpeed = false;
    double knots = 0;     // RMC only
    int satellites = -1;  // GGA only; -1 when absent
    std::string utc;      // the time field as sent, when it looks like one
};

// Reads one line (with or without its CR LF). False when the line is not a
// well-formed RMC or GGA with a correct checksum; out may then hold anything.
bool ReadSentence(const std::string& line, SentenceFields* out);

}  // namespace gpssim
