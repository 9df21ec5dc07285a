// The NMEA 0183 reader of the GPS receiver.
//
// CNMEAParser takes the receiver's bytes in any portions (the reader thread
// hands over one byte per call), frames the sentences itself and keeps the
// readings the stamp needs: the fix status, latitude and longitude in signed
// degrees and the speed over ground in knots, plus the UTC time and date of
// the last RMC and the satellites in use from GGA.
//
// Framing: '$', the address and data fields, '*', two hex digits (either
// letter case) and CR LF; a CR or an LF alone after the checksum also ends a
// sentence. The checksum is the XOR of every byte between '$' and '*'. A
// sentence is dropped, changing nothing, when
//   - its checksum is wrong or missing (a line end before '*'),
//   - anything but CR or LF follows the two checksum digits,
//   - it holds a control byte (NUL included), a byte above 0x7E or '!',
//   - its body (between '$' and '*') exceeds kNmeaMaxBody bytes,
//   - its talker or sentence type is not one read here, or a field is
//     malformed (wrong field count, a non-digit in a number, minutes of 60 or
//     more, a latitude beyond 90 or a longitude beyond 180 degrees, an
//     unknown hemisphere letter, an impossible time or date).
// A '$' anywhere starts a new sentence there: a sentence cut short by the
// start of the next one is dropped and the next one is read. A line made of
// the head of one sentence and the tail of another (the receiver lost bytes
// in between) fails its checksum and, in the rare case that it matches by
// chance, the field checks.
//
// Talkers: GP, GN, GL, GA, GB, BD and IN. Sentences: RMC with 11 fields
// (NMEA 2.0), 12 (2.3, mode indicator) or 13 (4.1, navigation status), and
// GGA with 14 fields (only its satellite count is used).
//
// How an RMC changes the readings:
//   - the status always updates: the letter as sent, 'V' when the field is
//     empty, and 'V' as well when the sentence says 'A' but lacks a complete
//     latitude or longitude (value and hemisphere), since such a fix cannot
//     be used;
//   - every other field that is present updates its reading; an empty field
//     leaves the previous value (latitude and longitude count as present only
//     with their hemisphere letter). So a receiver that reports 'V' with its
//     last position keeps the coordinates' signs current, and one that
//     reports 'V' with empty fields leaves the last known values in place.
// Before the first RMC the status is 0 (not valid) and every value is 0.
//
// Numbers are read as integer mantissas and scaled with one division, so
// the results are the correctly rounded doubles of the decimal values; no
// locale is involved. Up to nine fraction digits are used; further ones are
// checked to be digits and ignored. The two-digit year maps to 1980-2079.
//
// Threads: one thread at a time parses (ParseBuffer, Reset, SetSentenceHook).
// Readings() may be called from any thread at any time: the readings are
// published whole under a lock taken once per accepted sentence, so a
// reader sees the state after some complete sentence, never a mix.
#pragma once

#include <cstdint>
#include <mutex>

// The longest body (the bytes between '$' and '*') that is read. The
// standard's limit is 80 characters per line; some receivers send a few
// more, so this leaves room.
constexpr uint32_t kNmeaMaxBody = 120;

enum class NmeaSentence : uint8_t { Rmc, Gga };

struct NmeaFix {
    double latitude = 0.0;    // degrees, north positive, south negative
    double longitude = 0.0;   // degrees, east positive, west negative
    double speedKnots = 0.0;  // speed over ground
    uint32_t rmcCount = 0;    // RMC sentences accepted since the last Reset
    uint32_t ggaCount = 0;    // GGA sentences accepted since the last Reset
    char status = 0;          // RMC status letter; only 'A' is a valid fix
    // UTC time and date of the last RMC that carried them.
    bool hasTime = false;
    bool hasDate = false;
    bool hasSatellites = false;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;      // 0-60 (a leap second is passed on)
    uint8_t satellites = 0;  // satellites in use, from GGA
    uint16_t millisecond = 0;
    uint16_t year = 0;  // four digits
    uint8_t month = 0;
    uint8_t day = 0;

    bool Valid() const { return status == 'A'; }
};

// Called on the parsing thread after each accepted sentence, with the
// readings just published (the tools and tests record them this way). It
// may take Readings() but must not feed or reset the parser.
using NmeaSentenceHook = void (*)(void* context, NmeaSentence kind, const NmeaFix& fix);

class CNMEAParser {
  public:
    CNMEAParser() = default;
    CNMEAParser(const CNMEAParser&) = delete;
    CNMEAParser& operator=(const CNMEAParser&) = delete;

    // Forgets any partial sentence and clears the readings. The hook stays.
    void Reset();
    // Parses count bytes; returns the number of sentences accepted (RMC and
    // GGA that changed the readings) during this call.
    int ParseBuffer(const uint8_t* data, uint32_t count);
    // A consistent copy of the readings; safe from any thread.
    NmeaFix Readings() const;
    void SetSentenceHook(NmeaSentenceHook hook, void* context);

  private:
    enum State : uint8_t { kHunt, kBody, kSum1, kSum2, kEnd };

    int FeedByte(uint8_t c);
    int ParseMany(const uint8_t* data, uint32_t count);
    int Step(uint8_t c);
    bool Accept();
    bool ParseRmc();
    bool ParseGga();
    void Publish(NmeaSentence kind);

    // Framing, touched only by the parsing thread.
    State state_ = kHunt;
    uint8_t wanted_ = 0;
    uint8_t kind_ = 0;
    uint32_t length_ = 0;
    uint8_t body_[kNmeaMaxBody + 1] = {};  // one more for the end mark

    // The parsing thread's working copy and the published one.
    NmeaFix fix_;
    mutable std::mutex lock_;
    NmeaFix published_;

    NmeaSentenceHook hook_ = nullptr;
    void* hookContext_ = nullptr;
};
