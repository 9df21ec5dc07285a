#include "tools/osd-artgen/artwork.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "tools/osd-artgen/bmp.h"
#include "tools/osd-artgen/wav.h"

namespace artgen {
namespace {

// ---------------------------------------------------------------------------
// Icons: 36 x 32 pixels (3 x 2 tiles), shown at twice that size.

constexpr int kIconWidth = 36;
constexpr int kIconHeight = 32;

struct Op {
    Shape shape;
    bool ink;
};
using Symbol = std::vector<Op>;

// The pressed look: a filled rounded key with the symbol cut out of it.
Shape PressedKey() {
    return RoundRect(1_px, 1_px, 35_px, 31_px, 6_px);
}
// Every symbol stays inside this box so that the key keeps a solid rim.
Shape SymbolBox() {
    return Rect(3_px, 3_px, 33_px, 29_px);
}

constexpr Pt kIconCentre{18_px, 16_px};

Symbol RecorderSymbol() {
    // Record: a bold dot inside a ring.
    return {{Ring(kIconCentre, 12_px, 9.5_px), true}, {Disc(kIconCentre, 6.5_px), true}};
}

Symbol ReplaySymbol() {
    // A clockwise circular arrow, open between twelve and two o'clock, round
    // a small play triangle.
    Pt c{18_px, 17.5_px};
    Shape arc = Minus(Ring(c, 11_px, 8_px), Wedge(c, Pt{0, -1000}, Pt{866, -500}));
    Shape head = Polygon({{17.5_px, 3_px}, {25.5_px, 8_px}, {17.5_px, 13_px}});
    Shape play = Polygon({{15_px, 12.5_px}, {23.5_px, 17.5_px}, {15_px, 22.5_px}});
    return {{arc, true}, {head, true}, {play, true}};
}

Symbol LockSymbol() {
    // A padlock: a rounded body with a key hole, a shackle above it.
    Pt bow{18_px, 11.5_px};
    Shape shackle =
        Union({Intersect(Ring(bow, 7.25_px, 4.75_px), Rect(0, 0, 36_px, 11.5_px)),
               Rect(10.75_px, 11.5_px, 13.25_px, 16_px), Rect(22.75_px, 11.5_px, 25.25_px, 16_px)});
    Shape body = RoundRect(8.5_px, 15_px, 27.5_px, 28.5_px, 2.5_px);
    Shape hole = Union(
        {Disc(Pt{18_px, 20_px}, 2.25_px),
         Polygon({{17_px, 20_px}, {19_px, 20_px}, {19.75_px, 25.5_px}, {16.25_px, 25.5_px}})});
    return {{shackle, true}, {body, true}, {hole, false}};
}

Symbol GearSymbol() {
    // A gear with eight teeth and a hub hole.
    static constexpr std::array<std::pair<int32_t, int32_t>, 8> kTurns{{{16384, 0},
                                                                        {11585, 11585},
                                                                        {0, 16384},
                                                                        {-11585, 11585},
                                                                        {-16384, 0},
                                                                        {-11585, -11585},
                                                                        {0, -16384},
                                                                        {11585, -11585}}};
    std::vector<Shape> parts{Disc(kIconCentre, 9_px)};
    Shape tooth = Rect(15.5_px, 3.5_px, 20.5_px, 9_px);
    for (const auto& [cosine, sine] : kTurns) {
        parts.push_back(Rotate(tooth, kIconCentre, cosine, sine));
    }
    return {{Union(std::move(parts)), true}, {Disc(kIconCentre, 4_px), false}};
}

Symbol ReturnSymbol() {
    // Back: an arrow pointing left whose shaft turns down and back on the right.
    Pt c{22_px, 17.5_px};
    Shape bend = Intersect(Ring(c, 8_px, 4.75_px), Rect(22_px, 0, 36_px, 32_px));
    Shape upper = Rect(14_px, 9.5_px, 22_px, 12.75_px);
    Shape lower = Rect(9_px, 22.25_px, 22_px, 25.5_px);
    Shape head = Polygon({{6_px, 11.125_px}, {15_px, 4.625_px}, {15_px, 17.625_px}});
    return {{Union({bend, upper, lower, head}), true}};
}

Symbol PlaySymbol() {
    return {{Polygon({{12_px, 5_px}, {29_px, 16_px}, {12_px, 27_px}}), true}};
}

Symbol StopSymbol() {
    return {{RoundRect(9_px, 7_px, 27_px, 25_px, 1.5_px), true}};
}

Symbol PreviousSymbol() {
    // Skip back: a bar and a triangle pointing left.
    return {{Union({Rect(8_px, 7_px, 11.5_px, 25_px),
                    Polygon({{12.5_px, 16_px}, {28_px, 7_px}, {28_px, 25_px}})}),
             true}};
}

Symbol NextSymbol() {
    Symbol s = PreviousSymbol();
    for (Op& op : s) {
        op.shape = MirrorX(op.shape, kIconWidth);
    }
    return s;
}

Canvas DrawIcon(const Symbol& symbol, bool pressed, const std::string& name) {
    Canvas c(kIconWidth, kIconHeight);
    for (const Op& op : symbol) {
        c.Paint(op.shape, op.ink);
    }
    // The symbol must leave the key's rim whole.
    Canvas outside(kIconWidth, kIconHeight);
    outside.Fill(SymbolBox());
    for (int y = 0; y < kIconHeight; ++y) {
        for (int x = 0; x < kIconWidth; ++x) {
            if (c.at(x, y) && !outside.at(x, y)) {
                throw std::runtime_error(name + ": symbol leaves its box at (" + std::to_string(x) +
                                         ", " + std::to_string(y) + ")");
            }
        }
    }
    if (!pressed) {
        return c;
    }
    Canvas key(kIconWidth, kIconHeight);
    key.Fill(PressedKey());
    for (const Op& op : symbol) {
        key.Paint(op.shape, !op.ink);
    }
    return key;
}

// ---------------------------------------------------------------------------
// Settings page: radio buttons, the anti-flicker button and the labels.

// The chosen radio is a filled disc, the other a ring of the same size: told
// apart at a glance, and the picture shows only through the ring's centre.
Canvas DrawRadio(bool selected) {
    Canvas c(12, 16);
    Pt centre{6_px, 8_px};
    if (selected) {
        c.Fill(Disc(centre, 5.5_px));
    } else {
        c.Fill(Ring(centre, 5.5_px, 3.5_px));
    }
    return c;
}

enum class Align { kLeft, kCentre };

// Fields of one group share one font on a page, so that a row never mixes
// letter sizes.
enum class Group { kTitle, kOption, kFormatButton, kLastRowButtons };

struct FieldDef {
    const char* file;
    int tiles;
    Align align;
    Colours colours;
    Group group;
};

// The language-dependent bitmaps, in the order of the texts below.
constexpr std::array<FieldDef, 12> kFields{{
    {"FormatSdStatic.bmp", 6, Align::kLeft, kLabel, Group::kTitle},
    {"PleaseWaitStatic.bmp", 6, Align::kLeft, kLabel, Group::kTitle},
    {"Format.bmp", 3, Align::kCentre, kPushButton, Group::kFormatButton},
    {"RunDvrStatic.bmp", 6, Align::kLeft, kLabel, Group::kTitle},
    {"AutoStatic.bmp", 2, Align::kLeft, kLabel, Group::kOption},
    {"ManualStatic.bmp", 2, Align::kLeft, kLabel, Group::kOption},
    {"LedStatic.bmp", 6, Align::kLeft, kLabel, Group::kTitle},
    {"LedOn.bmp", 2, Align::kLeft, kLabel, Group::kOption},
    {"LedOff.bmp", 2, Align::kLeft, kLabel, Group::kOption},
    {"VolumeStatic.bmp", 6, Align::kLeft, kLabel, Group::kTitle},
    {"Save.bmp", 3, Align::kCentre, kPushButton, Group::kLastRowButtons},
    {"Quit.bmp", 3, Align::kCentre, kPushButton, Group::kLastRowButtons},
}};

struct LanguageTexts {
    LanguageInfo info;
    std::array<const char*, kFields.size()> texts;
};

// Two-tile fields are 24 pixels wide: their texts are kept to four narrow
// letters, abbreviated where needed.
const std::vector<LanguageTexts>& Texts() {
    static const std::vector<LanguageTexts> kTexts{
        {{0, "English"},
         {"Format SD", "Please wait", "Format", "Start-up", "Auto", "Man.", "LED", "On", "Off",
          "Sound", "Save", "Quit"}},
        {{3, "Russian"},
         {"Формат SD", "Подождите", "Форм.", "Автозапуск", "Авто", "Руч.", "Индикатор", "Вкл",
          "Выкл", "Звук", "Сохр.", "Выход"}},
    };
    return kTexts;
}

struct Styles {
    TextStyle regular;
    TextStyle narrow;
};

struct Field {
    std::string text;
    int width;
    std::string what;  // for messages
};

// A font and the clear columns the text keeps inside its field: on the left
// of a left-aligned text, on each side of a centred one.
struct Choice {
    const TextStyle* style;
    int clear;
};

// Candidates, best first. Titles keep the large font as long as it fits at
// all; the short option labels want a column between the radio button and
// the text; push buttons look cramped when the text touches their edge.
std::vector<Choice> Candidates(const Styles& s, Group g) {
    const TextStyle* r = &s.regular;
    const TextStyle* n = &s.narrow;
    switch (g) {
        case Group::kTitle:
            return {{r, 1}, {r, 0}, {n, 1}, {n, 0}};
        case Group::kOption:
            return {{r, 1}, {n, 1}, {r, 0}, {n, 0}};
        case Group::kFormatButton:
        case Group::kLastRowButtons:
            break;
    }
    return {{r, 2}, {n, 2}, {r, 1}, {n, 1}, {r, 0}, {n, 0}};
}

bool Fits(const Choice& c, Align align, const Field& f) {
    int width = LayOut(*c.style, f.text).width;
    return width + (align == Align::kCentre ? 2 : 1) * c.clear <= f.width;
}

// The first candidate that suits every field of the group. Throws when none
// does: a text is never cut.
Choice Choose(const Styles& styles, Group g, Align align, const std::vector<Field>& fields) {
    for (const Choice& c : Candidates(styles, g)) {
        bool all = true;
        for (const Field& f : fields) {
            all = all && Fits(c, align, f);
        }
        if (all) {
            return c;
        }
    }
    for (const Field& f : fields) {
        int need = LayOut(styles.narrow, f.text).width;
        if (need > f.width) {
            throw std::runtime_error(f.what + ": \"" + f.text + "\" needs " + std::to_string(need) +
                                     " pixels even in " + styles.narrow.font->name() +
                                     ", the field has " + std::to_string(f.width));
        }
    }
    throw std::runtime_error("no font fits every field of " + fields.front().what);
}

Canvas SetText(const Choice& c, const Field& f, Align align) {
    TextRun run = LayOut(*c.style, f.text);
    int x = align == Align::kCentre ? (f.width - run.width) / 2 : c.clear;
    Canvas canvas(f.width, 16);
    DrawRun(canvas, *c.style, run, x, f.what);
    return canvas;
}

Asset MakeBitmap(std::string path, Canvas picture, BmpDepth depth, Colours colours) {
    Asset a;
    a.path = std::move(path);
    a.bytes = EncodeBmp(picture, depth);
    a.is_bitmap = true;
    a.picture = std::move(picture);
    a.colours = colours;
    return a;
}

}  // namespace

const std::vector<LanguageInfo>& Languages() {
    static const std::vector<LanguageInfo> kList = [] {
        std::vector<LanguageInfo> list;
        for (const LanguageTexts& t : Texts()) {
            list.push_back(t.info);
        }
        return list;
    }();
    return kList;
}

std::vector<Asset> BuildArtwork(const FontSet& fonts) {
    Styles styles;
    styles.regular = TextStyle{&fonts.regular, -2, 4, 1};
    styles.narrow = TextStyle{&fonts.narrow, (16 - fonts.narrow.height()) / 2, 3, 1};

    std::vector<Asset> out;

    struct IconDef {
        const char* name;
        Symbol (*symbol)();
    };
    const IconDef icons[] = {
        {"Recorder", RecorderSymbol}, {"RePlay", ReplaySymbol},    {"PreviewLock", LockSymbol},
        {"Setting", GearSymbol},      {"Return", ReturnSymbol},    {"NextUp", PreviousSymbol},
        {"Play", PlaySymbol},         {"PreviewStop", StopSymbol}, {"NextDown", NextSymbol},
    };
    for (const IconDef& icon : icons) {
        Symbol s = icon.symbol();
        std::string base = std::string("OSDBMP/") + icon.name;
        out.push_back(MakeBitmap(base + ".bmp", DrawIcon(s, false, icon.name), BmpDepth::k24Bit,
                                 kIconNormal));
        out.push_back(MakeBitmap(base + "2.bmp", DrawIcon(s, true, icon.name), BmpDepth::k24Bit,
                                 kIconPressed));
    }

    out.push_back(MakeBitmap("OSDBMP/RadioYes.bmp", DrawRadio(true), BmpDepth::k1Bit, kRadio));
    out.push_back(MakeBitmap("OSDBMP/RadioNo.bmp", DrawRadio(false), BmpDepth::k1Bit, kRadio));
    std::vector<Field> hz{{"50Hz", 36, "OSDBMP/50HZ.bmp"}, {"60Hz", 36, "OSDBMP/60HZ.bmp"}};
    Choice hz_choice = Choose(styles, Group::kLastRowButtons, Align::kCentre, hz);
    for (const Field& f : hz) {
        out.push_back(MakeBitmap(f.what, SetText(hz_choice, f, Align::kCentre), BmpDepth::k1Bit,
                                 kPushButton));
    }

    for (const LanguageTexts& lang : Texts()) {
        std::string folder = "OSDBMP/Language_" + std::to_string(lang.info.number) + "/";
        std::vector<Field> fields;
        for (size_t i = 0; i < kFields.size(); ++i) {
            fields.push_back(Field{lang.texts[i], kFields[i].tiles * 12, folder + kFields[i].file});
        }
        std::vector<Choice> chosen(kFields.size(), Choice{nullptr, 0});
        for (Group g :
             {Group::kTitle, Group::kOption, Group::kFormatButton, Group::kLastRowButtons}) {
            std::vector<Field> members;
            Align align = Align::kLeft;
            for (size_t i = 0; i < kFields.size(); ++i) {
                if (kFields[i].group == g) {
                    members.push_back(fields[i]);
                    align = kFields[i].align;  // one alignment per group
                }
            }
            Choice c = Choose(styles, g, align, members);
            for (size_t i = 0; i < kFields.size(); ++i) {
                if (kFields[i].group == g) {
                    chosen[i] = c;
                }
            }
        }
        for (size_t i = 0; i < kFields.size(); ++i) {
            out.push_back(MakeBitmap(fields[i].what,
                                     SetText(chosen[i], fields[i], kFields[i].align),
                                     BmpDepth::k1Bit, kFields[i].colours));
        }
    }

    Asset click;
    click.path = "button.wav";
    click.bytes = MakeClickWav();
    out.push_back(std::move(click));
    return out;
}

}  // namespace artgen
