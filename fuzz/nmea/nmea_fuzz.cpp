// libFuzzer target for the NMEA parser: the input is receiver output. It is
// fed once byte by byte, as the reader thread feeds it, and once in chunks
// of varying size (the first byte seeds the sizes); both runs must accept
// the same sentences with the same readings, every reading must be in range,
// and the stamps built from them must keep the flag bits clean.
//
// Build with the fuzz preset (clang, QZ_FUZZ=ON) and run, for example:
//   mkdir -p /tmp/nmea-corpus
//   build-fuzz/bin/nmea_fuzz -max_total_time=180 -max_len=4096 \
//       -dict=fuzz/nmea/nmea.dict /tmp/nmea-corpus <seed folder>
// with the seed folder holding pieces of the shared receiver logs.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gps/nmea_parser.h"
#include "gps/stamp.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void CheckFix(const NmeaFix& f) {
    Check(std::isfinite(f.latitude) && f.latitude >= -90.0 && f.latitude <= 90.0);
    Check(std::isfinite(f.longitude) && f.longitude >= -180.0 && f.longitude <= 180.0);
    Check(std::isfinite(f.speedKnots) && f.speedKnots >= 0.0);
    Check(f.status == 0 || (f.status >= 'A' && f.status <= 'Z'));
    Check(f.status != 0 || f.rmcCount == 0);
    if (f.hasTime) {
        Check(f.hour < 24 && f.minute < 60 && f.second <= 60 && f.millisecond < 1000);
    }
    if (f.hasDate) {
        Check(f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31);
        Check(f.year >= 1980 && f.year <= 2079);
    }
    if (f.hasSatellites) {
        Check(f.satellites <= 99);
    }
}

bool Same(const NmeaFix& a, const NmeaFix& b) {
    return a.latitude == b.latitude && a.longitude == b.longitude && a.speedKnots == b.speedKnots &&
           a.rmcCount == b.rmcCount && a.ggaCount == b.ggaCount && a.status == b.status &&
           a.hasTime == b.hasTime && a.hasDate == b.hasDate && a.hasSatellites == b.hasSatellites &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
           a.satellites == b.satellites && a.millisecond == b.millisecond && a.year == b.year &&
           a.month == b.month && a.day == b.day;
}

struct Recorder {
    std::vector<NmeaFix> fixes;

    static void Hook(void* context, NmeaSentence, const NmeaFix& fix) {
        CheckFix(fix);
        static_cast<Recorder*>(context)->fixes.push_back(fix);
    }
};

void CheckStamps(const std::vector<NmeaFix>& fixes) {
    plat::SystemTime now{};
    now.year = 2013;
    now.month = 5;
    now.day = 9;
    StampKeptValues kept;
    for (const NmeaFix& fix : fixes) {
        StampRecord record{};
        const int valid = BuildStampRecord(fix, now, &kept, &record);
        Check(valid == (fix.status == 'A' ? 1 : 0));
        Check((kept.lastGpsWord1 & ~(GPS_MAGNITUDE_MAX | GPS_FLAG_SIGN)) == 0);
        Check((kept.lastGpsWord2 & ~(GPS_MAGNITUDE_MAX | GPS_FLAG_SIGN | GPS_FLAG_NO_FIX)) == 0);
        if (valid == 1) {
            Check((kept.lastGpsWord1 & GPS_MAGNITUDE_MAX) <= 90000000u);
            Check((kept.lastGpsWord2 & GPS_MAGNITUDE_MAX) <= 180000000u);
            Check((kept.lastGpsWord2 & GPS_FLAG_NO_FIX) == 0);
        }
        const StampFields f = UnpackStampRecord(record);
        Check(f.gpsWord1 == kept.lastGpsWord1 && f.gpsWord2 == kept.lastGpsWord2);
        Check(f.gpsByte == kept.lastGpsByte);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CNMEAParser single;
    Recorder singleSeen;
    single.SetSentenceHook(&Recorder::Hook, &singleSeen);
    int singleAccepted = 0;
    for (size_t i = 0; i < size; ++i) {
        singleAccepted += single.ParseBuffer(data + i, 1);
    }

    CNMEAParser chunked;
    Recorder chunkedSeen;
    chunked.SetSentenceHook(&Recorder::Hook, &chunkedSeen);
    int chunkedAccepted = 0;
    uint32_t x = (size > 0 ? data[0] : 0) * 2654435761u + 1;
    for (size_t i = 0; i < size;) {
        x = x * 1664525u + 1013904223u;
        size_t n = (x >> 24) % 67;  // 0 to 66; 0 is an empty call
        if (n > size - i) {
            n = size - i;
        }
        chunkedAccepted += chunked.ParseBuffer(data + i, static_cast<uint32_t>(n));
        CheckFix(chunked.Readings());
        i += n;
    }

    Check(singleAccepted == chunkedAccepted);
    Check(singleSeen.fixes.size() == chunkedSeen.fixes.size());
    for (size_t i = 0; i < singleSeen.fixes.size(); ++i) {
        Check(Same(singleSeen.fixes[i], chunkedSeen.fixes[i]));
    }
    const NmeaFix last = single.Readings();
    Check(Same(last, chunked.Readings()));
    Check(static_cast<uint32_t>(singleAccepted) == last.rmcCount + last.ggaCount);
    CheckStamps(singleSeen.fixes);
    return 0;
}
