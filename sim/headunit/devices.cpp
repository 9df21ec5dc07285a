/*
 * Turns the state of the simulated camera module and GPS feed into JSON, and paints the camera
 * picture. The JSON functions read what they are given and change nothing in it; long lists are
 * cut so that an answer stays small, while totals still cover everything. A value that is not
 * known is sent as null instead of being left out, so a reader finds the same fields each time.
 * Each CameraPicture draws with one font that is loaded once and shared.
 */
#include "sim/headunit/devices.h"

#include <mutex>

#include "sim/headunit/log.h"

namespace headunit {

using nlohmann::json;

namespace {

// The number of recordings listed by name; the counts in the same answer cover the whole card.
constexpr size_t kCardListed = 100;

}  // namespace

// Writes into an object the caller supplies, replacing fields of the same name and leaving others
// alone.
void FillModuleState(const camsim::ModuleState& s, json* module) {
    (*module)["recording"] = s.recording;
    (*module)["playback"] = s.inPlayback;
    (*module)["playing"] = s.playing;
    (*module)["sound"] = s.soundOn;
    (*module)["flicker"] = s.flickerHz;
    (*module)["language"] = s.languageSet ? json(s.language) : json(nullptr);
    (*module)["clock"] = camsim::FormatClock(s.clock);
    (*module)["clock_set"] = s.clockSet;
    // The position can be present with "fix" false, so a reader has to look at both before
    // trusting the coordinates.
    if (s.hasPosition) {
        (*module)["position"] = {{"lat", s.position.latitude},
                                 {"lon", s.position.longitude},
                                 {"knots", s.position.speedKnots},
                                 {"fix", !s.position.noFix}};
    } else {
        (*module)["position"] = nullptr;
    }
    size_t locked = 0;
    json card = json::array();
    for (size_t i = 0; i < s.card.size(); ++i) {
        const camsim::Recording& r = s.card[i];
        // Counted before the listing test below, so locked recordings that are too old to be
        // listed are included.
        locked += r.locked ? 1 : 0;
        // The newest recordings only: the page lists them.
        if (i + kCardListed >= s.card.size()) {
            // With 250 recordings, indexes 150 to 249 get here. The test adds to i rather than
            // subtracting from the size, which would wrap around for a card with fewer than 100.
            card.push_back({{"name", r.name},
                            {"locked", r.locked},
                            {"selected", static_cast<int>(i) == s.selected}});
        }
    }
    (*module)["card"] = card;
    (*module)["recordings"] = s.card.size();
    (*module)["locked"] = locked;
    (*module)["selected"] = s.selected >= 0 && static_cast<size_t>(s.selected) < s.card.size()
                                ? json(s.card[static_cast<size_t>(s.selected)].name)
                                : json(nullptr);
}

json PacketCounts(const camsim::Counters& c) {
    return {{"bursts", c.bursts}, {"bad", c.bad}, {"ignored", c.ignored}, {"entries", c.entries}};
}

// Takes the first limit bursts in the order given, so the caller decides which end of the history
// comes first. A limit of 0 gives an empty array.
json BurstsJson(const std::vector<camsim::Burst>& bursts, size_t limit) {
    json out = json::array();
    for (const camsim::Burst& b : bursts) {
        if (out.size() >= limit) {
            break;
        }
        out.push_back({{"n", b.n},
                       {"t_ms", b.tMs},
                       {"command", b.command},
                       {"name", b.name},
                       {"copies", b.copies},
                       {"sequence", b.sequence},
                       {"bytes", b.bytes},
                       {"ok", b.ok},
                       {"problem", b.problem},
                       {"note", b.note}});
    }
    return out;
}

json GpsJson(const gpssim::GpsFeed& feed, bool suspended, bool plugged,
             const gpssim::LineGarbler& garble) {
    // Indexed by the numeric value of feed.Source(), so the order must match that enum, and a new
    // source needs a name here.
    const char* sources[] = {"none", "log", "drive"};
    const gpssim::Fix& fix = feed.LastFix();
    json out = {{"source", sources[static_cast<int>(feed.Source())]},
                {"powered", !suspended && plugged},
                {"plugged", plugged},
                {"garble", garble.Rate()},
                {"bytes_damaged", garble.Damaged()},
                {"bytes_sent", feed.BytesSent()},
                {"bytes_dropped", feed.BytesDropped()}};
    // Until a fix is known the whole entry is null. After that, coordinates may still be null on
    // their own, as a status can arrive without a position; 'A' is the NMEA letter for valid data.
    if (fix.known) {
        out["fix"] = {{"status", std::string(1, fix.status)},
                      {"valid", fix.status == 'A'},
                      {"lat", fix.hasPosition ? json(fix.latitude) : json(nullptr)},
                      {"lon", fix.hasPosition ? json(fix.longitude) : json(nullptr)},
                      {"knots", fix.knots},
                      {"satellites", fix.satellites},
                      {"utc", fix.utc},
                      {"t_ms", fix.unitMs}};
    } else {
        out["fix"] = nullptr;
    }
    json track = json::array();
    const std::vector<gpssim::TrackPoint> points = feed.Track();
    // The latest points only: the page draws a short trail.
    for (size_t i = points.size() > 120 ? points.size() - 120 : 0; i < points.size(); ++i) {
        // Each point becomes a [latitude, longitude] pair, oldest first. With 300 points the loop
        // runs from 180 to 299; the size test in its start value keeps the unsigned subtraction
        // from wrapping for short tracks.
        track.push_back({points[i].latitude, points[i].longitude});
    }
    out["track"] = track;
    return out;
}

// The static is initialised once, even with several threads calling. The font is deliberately not
// deleted, so renderers can hold the pointer until the program ends.
const scenesim::BitmapFont* UnitFont() {
    static scenesim::BitmapFont* font = [] {
        auto* f = new scenesim::BitmapFont;
        std::string error;
        // A failed load is logged and not tried again. The font object is returned all the same,
        // so the pointer is not null.
        if (!f->LoadHexFile(scenesim::BitmapFont::kUnifontPath, &error)) {
            Log("camera picture: no stamp font (%s)", error.c_str());
        }
        return f;
    }();
    return font;
}

CameraPicture::CameraPicture() : renderer_(UnitFont()) {}

// Hands the renderer a raw pointer, so frame->rgb must already be sized for the frame's width and
// height.
void CameraPicture::Paint(osdsim::Frame* frame, const scenesim::SceneInput& in) const {
    renderer_.Render(in, frame->rgb.data(), frame->width, frame->height);
}

}  // namespace headunit
