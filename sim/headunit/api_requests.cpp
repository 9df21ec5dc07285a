/*
 * Turns JSON request bodies into plain structs and strings, and turns host paths in texts back
 * into target paths. A body passes through ParseObject first, which bounds the raw text before
 * parsing it; GetInt and GetText then pull out typed fields, and the small checks decide whether
 * the text is acceptable. The functions share no state and stop at the first problem, which goes
 * to *error. Outputs may already be partly filled when a parser returns false, so a caller may use
 * them only after true.
 */
#include "sim/headunit/api_requests.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/portable/ini_document.h"

namespace headunit::api {

using nlohmann::json;

namespace {

// Nesting depth of the JSON text, strings skipped; stops counting past max.
int Depth(const std::string& text, int max) {
    // Works on the raw text, before any JSON value is built. With a max of 8, the ninth unclosed
    // bracket returns 9 at once and the rest is not read. The scan does not match bracket kinds or
    // check syntax; that is left to the parser.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped unseen, so an escaped quote does not end
            // the string. In {"a":"\"[["} the brackets stay inside the string and the depth is 1.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > max) {
                return deepest;
            }
        } else if (c == ']' || c == '}') {
            // A stray closing bracket can take the count below zero. Such text is not valid JSON,
            // so the parse that follows refuses it.
            --depth;
        }
    }
    return deepest;
}

// Reads a required integer in min..max. A number written as 3.0 is a float in the JSON library and
// is refused. max must be below the largest int64_t, because max + 1 is computed below; *out stays
// untouched on failure.
bool GetInt(const json& o, const char* name, int64_t min, int64_t max, int64_t* out,
            std::string* error) {
    auto it = o.find(name);
    if (it == o.end() || !it->is_number_integer()) {
        *error = std::string("\"") + name + "\" must be an integer";
        return false;
    }
    // JSON numbers without a minus sign are stored unsigned and may exceed int64_t. Anything above
    // max becomes max + 1 instead of being cast, which could turn it negative: with max 65535, a
    // value of 2^63 becomes 65536 and fails the range check.
    const int64_t v = it->is_number_unsigned() ? (it->get<uint64_t>() > static_cast<uint64_t>(max)
                                                      ? max + 1
                                                      : static_cast<int64_t>(it->get<uint64_t>()))
                                               : it->get<int64_t>();
    if (v < min || v > max) {
        *error = std::string("\"") + name + "\" is out of range";
        return false;
    }
    *out = v;
    return true;
}

// An absent optional field gives an empty string and success, so the caller cannot tell it from
// "". A field that is present must be a string even when it is optional, so null is refused.
bool GetText(const json& o, const char* name, bool required, std::string* out, std::string* error) {
    auto it = o.find(name);
    if (it == o.end()) {
        if (required) {
            *error = std::string("\"") + name + "\" is missing";
            return false;
        }
        out->clear();
        return true;
    }
    if (!it->is_string()) {
        *error = std::string("\"") + name + "\" must be a string";
        return false;
    }
    *out = it->get<std::string>();
    // The size is counted in bytes, not characters; 1024 bytes still pass. *out already holds the
    // long text when this returns false.
    if (out->size() > kMaxText) {
        *error = std::string("\"") + name + "\" is too long";
        return false;
    }
    return true;
}

// The comparison is exact, including case, unlike the strcasecmp checks for program, file and root
// names.
bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
    for (const char* c : choices) {
        if (value == c) {
            return true;
        }
    }
    return false;
}

bool Printable(const std::string& s) {
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and count as below 0x20. As it is they pass, while tabs, line breaks and NUL are refused.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// Whether a line of an INI file can carry this section, key and value.
bool IniHolds(const std::string& section, const std::string& key, const std::string& value) {
    using plat::host::IniDocument;
    // c_str() ends at the first NUL, so these checks would see just part of a string that holds
    // one. Callers therefore run Printable on section, key and value beforehand.
    return IniDocument::IsWritableSection(section.c_str()) &&
           IniDocument::IsWritableKey(key.c_str()) && IniDocument::IsWritableValue(value.c_str());
}

// Brings a key path to one spelling: slashes become backslashes, runs collapse to one, and leading
// and trailing ones go. "/HKEY_CURRENT_USER//A/" becomes "HKEY_CURRENT_USER\A"; a path of nothing
// but slashes becomes empty.
std::string NormaliseKey(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/') {
            c = '\\';
        }
        // Testing out.back() rather than the previous input character handles mixed runs such as
        // "/\" too, since the slash has been converted by now.
        if (c == '\\' && (out.empty() || out.back() == '\\')) {
            continue;
        }
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\') {
        out.pop_back();
    }
    return out;
}

}  // namespace

// The checks run from cheap to costly, and the size and depth limits hold before the parser
// allocates anything. On failure *out may hold a discarded value or one that is not an object.
bool ParseObject(const std::string& body, json* out, std::string* error) {
    if (body.size() > kMaxBody) {
        *error = "the body is too large";
        return false;
    }
    if (body.find('\0') != std::string::npos) {
        *error = "the body holds a NUL byte";
        return false;
    }
    if (Depth(body, kMaxDepth) > kMaxDepth) {
        *error = "the body is nested too deeply";
        return false;
    }
    *out = json::parse(body, nullptr, false);
    // The false passed to parse turns exceptions off, so a syntax error comes back as a discarded
    // value and has to be tested for here.
    if (out->is_discarded()) {
        *error = "the body is not JSON";
        return false;
    }
    if (!out->is_object()) {
        *error = "the body must be a JSON object";
        return false;
    }
    return true;
}

// Shared body of ParseTap and ParseTouch. withDown makes "down" a required boolean; without it the
// field is not looked at and the request counts as pressed.
static bool ParsePoint(const std::string& body, bool withDown, TouchRequest* out,
                       std::string* error) {
    json o;
    int64_t x;
    int64_t y;
    // The || chain stops at the first failure, so x and y, which start uninitialised, are read
    // only after both GetInt calls have filled them.
    if (!ParseObject(body, &o, error) || !GetInt(o, "x", 0, 65535, &x, error) ||
        !GetInt(o, "y", 0, 65535, &y, error)) {
        return false;
    }
    // Both values lie in 0..65535, so the narrowing loses nothing.
    out->x = static_cast<int32_t>(x);
    out->y = static_cast<int32_t>(y);
    out->down = true;
    if (withDown) {
        auto it = o.find("down");
        if (it == o.end() || !it->is_boolean()) {
            *error = "\"down\" must be true or false";
            return false;
        }
        out->down = it->get<bool>();
    }
    return true;
}

bool ParseTap(const std::string& body, TouchRequest* out, std::string* error) {
    return ParsePoint(body, false, out, error);
}

bool ParseTouch(const std::string& body, TouchRequest* out, std::string* error) {
    return ParsePoint(body, true, out, error);
}

bool ParsePower(const std::string& body, std::string* state, std::string* error) {
    json o;
    if (!ParseObject(body, &o, error) || !GetText(o, "state", true, state, error)) {
        return false;
    }
    // *state has been written by now, so after a refusal it still holds the rejected word.
    if (!OneOf(*state, {"suspend", "resuming"})) {
        *error = "\"state\" must be \"suspend\" or \"resuming\"";
        return false;
    }
    return true;
}

bool ParseClock(const std::string& body, ClockRequest* out, std::string* error) {
    json o;
    if (!ParseObject(body, &o, error)) {
        return false;
    }
    // Unknown fields are refused rather than skipped, so a misspelt name such as "sped" gives an
    // error instead of a request that quietly does less.
    for (const auto& item : o.items()) {
        if (item.key() != "speed" && item.key() != "run" && item.key() != "advance_ms") {
            *error = "unknown field \"" + item.key() + "\" (speed, run, advance_ms)";
            return false;
        }
    }
    if (o.empty()) {
        *error = "give \"speed\", \"run\" or \"advance_ms\"";
        return false;
    }
    // contains() comes first because operator[] on a non-const object would insert a null for a
    // missing key. The set flags tell the caller which fields were given, as the defaults alone
    // look like real values.
    if (o.contains("speed")) {
        const json& v = o["speed"];
        // is_number accepts integers and fractions, so 2 and 0.5 both pass. Zero is refused, 1000
        // is allowed.
        if (!v.is_number() || !(v.get<double>() > 0) || v.get<double>() > 1000) {
            *error = "\"speed\" must be a number above 0 and at most 1000";
            return false;
        }
        out->setSpeed = true;
        out->speed = v.get<double>();
    }
    if (o.contains("run")) {
        if (!o["run"].is_boolean()) {
            *error = "\"run\" must be true or false";
            return false;
        }
        out->setRun = true;
        out->run = o["run"].get<bool>();
    }
    if (o.contains("advance_ms")) {
        const json& v = o["advance_ms"];
        // At most a day of the unit's time per request.
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 86400000) {
            *error = "\"advance_ms\" must be a whole number of ms from 0 to 86400000";
            return false;
        }
        // 0 is accepted and still sets the flag. The unsigned test above turns away -1 and 1.5,
        // and the uint64_t needs no narrowing.
        out->advance = true;
        out->advanceMs = v.get<uint64_t>();
    }
    return true;
}

bool ParseLaunch(const std::string& body, std::string* targetPath, std::string* args,
                 std::string* error) {
    json o;
    std::string program;
    if (!ParseObject(body, &o, error) || !GetText(o, "program", true, &program, error) ||
        !GetText(o, "args", false, args, error)) {
        return false;
    }
    // GetText bounds just the length, so line breaks and other control characters are refused
    // here, before the arguments are passed on.
    if (!Printable(*args)) {
        *error = "\"args\" holds control characters";
        return false;
    }
    // The name is matched without regard to case and picks one of two fixed paths. The caller's
    // own text does not become part of *targetPath.
    if (strcasecmp(program.c_str(), "Kickstand") == 0) {
        *targetPath = "\\Apps\\Orvetta\\Kickstand.exe";
    } else if (strcasecmp(program.c_str(), "QZOrvetta") == 0) {
        *targetPath = "\\Apps\\Orvetta\\QZOrvetta.exe";
    } else {
        *error = "\"program\" must be \"Kickstand\" or \"QZOrvetta\"";
        return false;
    }
    return true;
}

bool ParseSignal(const std::string& body, std::string* event, std::string* error) {
    json o;
    if (!ParseObject(body, &o, error) || !GetText(o, "event", true, event, error)) {
        return false;
    }
    // The names are matched exactly, so the caller can use *event as it stands as the event's
    // name.
    if (!OneOf(*event, {"__Orvetta_exit__", "__Orvetta_Running__"})) {
        *error = "\"event\" must be \"__Orvetta_exit__\" or \"__Orvetta_Running__\"";
        return false;
    }
    return true;
}

bool ParseFocus(const std::string& body, std::string* to, std::string* error) {
    json o;
    if (!ParseObject(body, &o, error) || !GetText(o, "to", true, to, error)) {
        return false;
    }
    if (!OneOf(*to, {"home", "frontend"})) {
        *error = "\"to\" must be \"home\" or \"frontend\"";
        return false;
    }
    return true;
}

bool ParseAnswer(const std::string& body, int* button, std::string* error) {
    json o;
    int64_t b;
    // The range 1..7 makes the later cast to int lossless, and b is read only when GetInt has
    // filled it.
    if (!ParseObject(body, &o, error) || !GetInt(o, "button", 1, 7, &b, error)) {
        return false;
    }
    *button = static_cast<int>(b);
    return true;
}

// Flattens file, section and key into one list with an entry per key. The JSON library keeps
// object members sorted by name, so the changes come out in that order, not in the body's.
bool ParseSettings(const std::string& body, std::vector<IniChange>* out, std::string* error) {
    json o;
    if (!ParseObject(body, &o, error)) {
        return false;
    }
    out->clear();
    for (auto file = o.begin(); file != o.end(); ++file) {
        std::string name;
        // Any case is accepted, but the fixed spelling is stored, so later code can compare file
        // names exactly.
        if (strcasecmp(file.key().c_str(), "DvrSet.ini") == 0) {
            name = "DvrSet.ini";
        } else if (strcasecmp(file.key().c_str(), "index.ini") == 0) {
            name = "index.ini";
        } else {
            *error = "only \"DvrSet.ini\" and \"index.ini\" can be changed";
            return false;
        }
        if (!file->is_object()) {
            *error = "\"" + name + "\" must map sections to keys";
            return false;
        }
        for (auto section = file->begin(); section != file->end(); ++section) {
            if (!section->is_object() || section.key().empty() || section.key().size() > kMaxText ||
                !Printable(section.key())) {
                *error = "a section must be a non-empty name mapping keys to values";
                return false;
            }
            for (auto key = section->begin(); key != section->end(); ++key) {
                if (key.key().empty() || key.key().size() > kMaxText || !Printable(key.key())) {
                    *error = "a key must be a non-empty printable name";
                    return false;
                }
                std::string value;
                if (key->is_string()) {
                    value = key->get<std::string>();
                } else if (key->is_number_integer()) {
                    // Integers are kept as their decimal text, so 12 and "12" give the same
                    // change. Fractions, booleans and null fall through to the error.
                    value = key->dump();
                } else {
                    *error = "\"" + key.key() + "\" must be a string or an integer";
                    return false;
                }
                if (value.size() > kMaxText || !Printable(value)) {
                    *error = "\"" + key.key() + "\" has a value no line can hold";
                    return false;
                }
                // Tested before adding, so 64 changes pass and the 65th is refused. The count runs
                // over both files together.
                if (out->size() >= kMaxEntries) {
                    *error = "too many changes at once";
                    return false;
                }
                if (!IniHolds(section.key(), key.key(), value)) {
                    *error = "\"" + section.key() + "\" / \"" + key.key() +
                             "\" is no section and key an INI file can hold";
                    return false;
                }
                out->push_back(IniChange{name, section.key(), key.key(), value});
            }
        }
    }
    // Reached with {} and also with objects that hold no keys, such as {"index.ini": {"A": {}}}.
    if (out->empty()) {
        *error = "nothing to change";
        return false;
    }
    return true;
}

bool ParseRegistry(const std::string& body, std::vector<RegistryChange>* out, std::string* error) {
    json o;
    if (!ParseObject(body, &o, error)) {
        return false;
    }
    out->clear();
    for (auto key = o.begin(); key != o.end(); ++key) {
        const std::string path = NormaliseKey(key.key());
        // Without a backslash, find gives npos and substr takes the whole path, so a bare root
        // name is a valid key. Comparing the whole first part refuses a longer name that merely
        // begins with a root's name.
        const std::string root = path.substr(0, path.find('\\'));
        if (path.size() > kMaxText || !Printable(path) ||
            (strcasecmp(root.c_str(), "HKEY_LOCAL_MACHINE") != 0 &&
             strcasecmp(root.c_str(), "HKEY_CURRENT_USER") != 0)) {
            *error = "a key must start with HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER";
            return false;
        }
        if (!key->is_object()) {
            *error = "\"" + path + "\" must map value names to values";
            return false;
        }
        for (auto value = key->begin(); value != key->end(); ++value) {
            // In an INI line the first '=' ends the name, so a name with one would be read back as
            // a different name and value.
            if (value.key().empty() || value.key().size() > kMaxText || !Printable(value.key()) ||
                value.key().find('=') != std::string::npos) {
                *error = "a value name must be a non-empty printable name without '='";
                return false;
            }
            std::string entry;
            if (value->is_number_integer()) {
                int64_t v = 0;
                if (value->is_number_unsigned()) {
                    // The accepted numbers run from -2147483648 to 4294967295, so a 32-bit value
                    // can be given as signed or unsigned. The two branches exist because the JSON
                    // library stores the two kinds separately.
                    if (value->get<uint64_t>() > 0xFFFFFFFFull) {
                        *error = "\"" + value.key() + "\" does not fit 32 bits";
                        return false;
                    }
                    v = static_cast<int64_t>(value->get<uint64_t>());
                } else {
                    v = value->get<int64_t>();
                    if (v < std::numeric_limits<int32_t>::min()) {
                        *error = "\"" + value.key() + "\" does not fit 32 bits";
                        return false;
                    }
                }
                char text[24];
                // The cast keeps the low 32 bits: 3 gives "dword:00000003", and both -1 and
                // 4294967295 give "dword:ffffffff".
                std::snprintf(text, sizeof text, "dword:%08x", static_cast<uint32_t>(v));
                entry = text;
            } else if (value->is_string()) {
                const std::string text = value->get<std::string>();
                if (text.size() > kMaxText || !Printable(text)) {
                    *error = "\"" + value.key() + "\" has a value no line can hold";
                    return false;
                }
                entry = "sz:" + text;
            } else if (value->is_array()) {
                // Here the limit counts bytes of data, not text. 1024 bytes grow to 3075
                // characters with the prefix and commas.
                if (value->size() > kMaxText) {
                    *error = "\"" + value.key() + "\" is too long";
                    return false;
                }
                entry = "hex:";
                // [1, 255] becomes "hex:01,ff"; the comma goes in front of each byte but the
                // first. An empty array leaves just "hex:".
                for (size_t i = 0; i < value->size(); ++i) {
                    const json& b = (*value)[i];
                    if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
                        *error = "\"" + value.key() + "\" must hold bytes 0-255";
                        return false;
                    }
                    // Room for a comma, two digits and the ending NUL. The 255 limit above keeps
                    // the number to two digits.
                    char hex[4];
                    std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x",
                                  static_cast<unsigned>(b.get<uint64_t>()));
                    entry += hex;
                }
            } else {
                *error = "\"" + value.key() + "\" must be a number, a string or bytes";
                return false;
            }
            if (out->size() >= kMaxEntries) {
                *error = "too many changes at once";
                return false;
            }
            if (!IniHolds(path, value.key(), entry)) {
                *error = "\"" + path + "\" / \"" + value.key() +
                         "\" is no key and name the registry file can hold";
                return false;
            }
            out->push_back(RegistryChange{path, value.key(), entry});
        }
    }
    if (out->empty()) {
        *error = "nothing to change";
        return false;
    }
    return true;
}

std::string TargetPathsIn(const std::string& text, const std::string& root) {
    // An empty root would match at every position, and at a space or colon the loop below would
    // stop moving forward and not end.
    if (root.empty()) {
        return text;
    }
    std::string out;
    size_t at = 0;
    // Copies the text before each hit, then rewrites the path after it up to a space, a colon or
    // the end. With root "/d", "open /d/Apps/x.ini: denied" becomes "open \Apps\x.ini: denied".
    // The root must come without a trailing slash, since the slash after it becomes the leading
    // backslash.
    for (size_t hit; (hit = text.find(root, at)) != std::string::npos;) {
        out.append(text, at, hit - at);
        size_t end = hit + root.size();
        std::string target;
        for (; end < text.size() && text[end] != ':' && text[end] != ' '; ++end) {
            target.push_back(text[end] == '/' ? '\\' : text[end]);
        }
        // The root on its own stands for the top of the unit's disk, so it is shown as a single
        // backslash.
        out += target.empty() ? "\\" : target;
        at = end;
    }
    out.append(text, at, std::string::npos);
    return out;
}

bool ParseSince(const std::string& text, uint64_t* since, std::string* error) {
    if (text.empty()) {
        *since = 0;
        return true;
    }
    // Nineteen digits reach at most 9999999999999999999, which is below the uint64_t limit of
    // 18446744073709551615, so the sum below cannot overflow. Leading zeros count towards the
    // length.
    if (text.size() > 19) {
        *error = "\"since\" is too large";
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        // Signs, spaces and hex digits are refused too. *since is written after the loop, so a
        // refused text leaves it unchanged.
        if (c < '0' || c > '9') {
            *error = "\"since\" must be a number";
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *since = v;
    return true;
}

}  // namespace headunit::api
