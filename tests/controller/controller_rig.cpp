/*
 * Runs one RecorderController against a simulated device: a temporary disk, a virtual clock,
 * serial ports, a module model and an OSD engine. The constructor sets up the platform and
 * drivers, resets the process-wide state and only then makes the controller; the destructor takes
 * things down from the controller outwards. Tests drive it by taps and ticks, while the platform
 * journals its calls and the module logs what it received. Journal drains both records, and View
 * merges them into short lines such as "osd show 1".
 */
#include "tests/controller/controller_rig.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/byte_order.h"
#include "dvrlink/dvr_link.h"
#include "gps/gps_receiver.h"
#include "osd/osd_bitmap.h"
#include "osd/osd_item_table.h"
#include "platform/portable/control.h"
#include "settings/settings_testing.h"
#include "tests/temp_dir.h"

#ifndef QZ_DEFAULT_SOURCE_DIR
// Used by SourceDir when the environment names no folder; the build may define its own value.
#define QZ_DEFAULT_SOURCE_DIR "."
#endif

namespace controllertest {
namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
    const char* dir = std::getenv("QZ_SOURCE_DIR");
    return dir != nullptr && *dir != '\0' ? dir : QZ_DEFAULT_SOURCE_DIR;
}

// One private folder for the named objects of the whole program.
const std::string& RunDir() {
    // Made on the first call and then shared by every rig in the program.
    static const testutil::TempDir folder;
    return folder.path();
}

// 1 May 2024 (a Wednesday), 03:08:12 local time.
plat::SystemTime StartTime() {
    // The day of the week stands before the day of the month: 3 is Wednesday, counted from Sunday
    // as 0, and 1 is the day.
    return plat::SystemTime{2024, 5, 3, 1, 3, 8, 12, 0};
}

// Gives 0 when fewer than four bytes are left at that offset, so OsdLine reads a short 0x1001
// request as a hide.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b.size() < at + 4 ? 0 : base::GetLe32(b.data() + at);
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The line an OSD request gives, or empty when it is left out.
std::string OsdLine(uint32_t code, const std::vector<uint8_t>& b) {
    if (b.empty()) {
        return std::string();
    }
    const std::string window = std::to_string(b[0]);
    switch (code) {
        case 0x1001:
            return (Le32(b, 4) != 0 ? "osd show " : "osd hide ") + window;
        case 0x1002:
            // Gives a line only when bytes 1 and 2 are both zero; other forms of this request are
            // left out of the view.
            return b.size() >= 3 && b[1] == 0 && b[2] == 0 ? "osd off " + window : std::string();
        case 0x1012:
            return b.size() >= 6 ? "osd load " + std::to_string(b[4]) + " " + std::to_string(b[5])
                                 : std::string();
        default:
            return std::string();
    }
}

// "ioctl OSD1: 0x1001 01 00 ..." into its parts.
bool SplitIoctl(const std::string& e, std::string* driver, uint32_t* code,
                std::vector<uint8_t>* bytes) {
    std::istringstream in(e);
    std::string word;
    std::string codeText;
    // With fewer than three words the line is no request of this form. The caller then shows it as
    // it stands.
    if (!(in >> word >> *driver >> codeText)) {
        return false;
    }
    *code = static_cast<uint32_t>(std::strtoul(codeText.c_str(), nullptr, 16));
    std::string rest;
    std::getline(in, rest);
    *bytes = fakes::Unhex(rest);
    return true;
}

using TileMap = std::map<std::vector<uint8_t>, std::string>;

// What the tiles of every shipped picture look like, by file.
const TileMap& Pictures() {
    // Built once, on the first call, from the disk of the rig that exists then. The files are
    // listed from the source folder but loaded through the platform's paths, so the disk root must
    // be set and the pictures copied before that call.
    static const TileMap map = [] {
        TileMap out;
        const fs::path base = fs::path(SourceDir()) / "assets" / "OSDBMP";
        std::error_code ec;
        // With an error code the iterator does not throw on a missing folder; the map then stays
        // empty.
        for (const auto& entry : fs::recursive_directory_iterator(base, ec)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".bmp") {
                continue;
            }
            std::string relative = fs::relative(entry.path(), base).string();
            for (char& ch : relative) {
                // Language_0/Format.bmp becomes Language_0\Format.bmp, the form of the device's
                // paths and of the names TilesShow returns.
                if (ch == '/') {
                    ch = '\\';
                }
            }
            const std::string path = "\\Apps\\Orvetta\\OSDBMP\\" + relative;
            uint32_t width = 0;
            uint32_t height = 0;
            uint32_t bytes = 0;
            if (!ReadOSDBmpHeader(path, &width, &height) ||
                !OSDBmpTileBytes(width, height, &bytes)) {
                continue;
            }
            std::vector<uint8_t> tiles(bytes);
            if (GetOSDBmp(path, tiles.data(), bytes)) {
                // Pictures with equal tiles share one key, and the file met first keeps it.
                out.emplace(tiles, relative);
            }
        }
        return out;
    }();
    return map;
}

// These values are static or global and outlive a controller. Without the reset a test would start
// from what the previous one left behind. It has to run before the controller is made.
void ResetProcessState() {
    OsdItemTable::Clear();
    MainMenuPage::ResetMemory();
    PlaybackBar::ResetMemory();
    SettingsPage::ResetMemory();
    SettingsStore::ResetForTests();
    DvrLink::sequence = 0;
    DvrLink::stampRecord = StampRecord{};
    GpsReceiver::keptValues = StampKeptValues{};
    stampCycle = 0;
    languagePending = 1;
    plat::SetMainWindow(plat::kNullWindow);
}

}  // namespace

ControllerRig::ControllerRig(const RigOptions& options) {
    // The disk lies under TMPDIR when it is set (a benchmark may put it in
    // memory), else under /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qz-controller-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    const char* made = mkdtemp(pattern.data());
    root_ = made != nullptr ? made : "/tmp";
    const fs::path program = fs::path(root_) / "Apps" / "Orvetta";
    std::error_code ec;
    fs::create_directories(program, ec);
    fs::copy(fs::path(SourceDir()) / "assets" / "OSDBMP", program / "OSDBMP",
             fs::copy_options::recursive, ec);
    if (options.clickSound) {
        fs::copy_file(fs::path(SourceDir()) / "assets" / "button.wav", program / "button.wav", ec);
    }
    char registry[256];
    // The speaker mode is written as eight hex digits, the form of a dword in registry text: 2
    // becomes 00000002.
    std::snprintf(registry, sizeof registry,
                  "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR]\nUseSpeaker=dword:%08x\n"
                  "[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\nLanguage=dword:00000000\n",
                  static_cast<unsigned>(options.speakerMode));
    Put("Registry.ini", registry);
    // Without a text no settings file is written, so a test can also start from a disk that has
    // none.
    if (!options.dvrSet.empty()) {
        Put("Apps/Orvetta/DvrSet.ini", options.dvrSet);
    }

    // The disk root must be known before Pictures below, which loads its files through the
    // platform.
    plat::host::SetRunDir(RunDir());
    plat::host::SetDiskRoot(root_);
    plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
    plat::host::UseVirtualClock(StartTime());
    plat::host::CaptureTraces(true);
    // Off during the set-up, so that a test's journal does not begin with the rig's own calls.
    plat::host::JournalOn(false);
    (void)Pictures();

    // The module is built on the port, so the port is made first and released after it.
    com4_.emplace("COM4");
    module_.emplace(*com4_);
    if (options.dvrDriver) {
        // The handlers keep a pointer to this rig, so the rig must stay at its address while they
        // are installed.
        unit_.AddDriver("DVR1:",
                        [this](const plat::host::DriverRequest& r) { return module_->Dvr(r); });
    }
    if (options.osdDriver) {
        unit_.AddDriver("OSD1:", [this](const plat::host::DriverRequest& r) { return Osd(r); });
    }
    unit_.SetScreen(800, 480);
    unit_.Install();
    if (options.gpsPort) {
        com1_.emplace("COM1");
        // The GPS reader's calls come from its own thread.
        com1_->JournalCalls(false);
    }
    // After the platform is in place and before the constructor of the controller can read any of
    // these values.
    ResetProcessState();
    controller_ = std::make_unique<RecorderController>();

    // Whatever the construction of the controller left is thrown away; recording starts from here.
    plat::host::TakePauses();
    plat::host::TakeTraces();
    plat::host::JournalOn(true);
    DropJournal();
}

// Both records go together, because View matches the module's bursts with the journal's writes.
// Emptying only one would leave them out of step.
void ControllerRig::DropJournal() {
    plat::host::TakeJournal();
    module_->TakeLog();
}

// The device is closed while the module and the ports still exist. The controller goes before the
// ports, the module before the port it was built on, and the disk last.
ControllerRig::~ControllerRig() {
    plat::host::JournalOn(false);
    Close();
    controller_.reset();
    com1_.reset();
    module_.reset();
    com4_.reset();
    plat::host::CaptureTraces(false);
    plat::SetMainWindow(plat::kNullWindow);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void ControllerRig::Close() {
    // A test may close the device itself; the flag keeps the destructor from closing it a second
    // time.
    if (!closed_) {
        closed_ = true;
        controller_->CloseDevice();
    }
}

// StartUp runs only after a successful bring-up. The records are emptied in both cases, so a test
// sees what happens after the start and not the start itself.
bool ControllerRig::Start(bool background) {
    const bool up = c().BringUp() == BRINGUP_OK;
    if (up) {
        c().StartUp(background ? 1 : 0);
    }
    DropJournal();
    plat::host::TakePauses();
    plat::host::TakeTraces();
    return up;
}

void ControllerRig::Tap(controllertest::Tap t) {
    Press(t);
    Release(t);
}

void ControllerRig::Press(controllertest::Tap t) {
    // The position travels in the last argument and the two before it are zero. Within InWindow
    // hwnd_ is the dialog; once that returns it is the null window again.
    c().TouchPress(hwnd_, 0, 0, Pack(t));
}

void ControllerRig::Release(controllertest::Tap t) {
    c().TouchRelease(hwnd_, 0, 0, Pack(t));
}

void ControllerRig::Ticks(int n) {
    for (int i = 0; i < n; ++i) {
        c().Tick();
    }
}

// Taking the journal empties it, so a second call shows only what has happened since.
Lines ControllerRig::Journal() {
    const std::vector<std::string> journal = plat::host::TakeJournal();
    return View(journal, module_->TakeLog());
}

// Drains the journal like Journal does. To check commands and other lines of one step, call
// Journal once and pass its result to CommandsOf.
Lines ControllerRig::Commands() {
    return CommandsOf(Journal());
}

// Words in a fixed order, such as "powered recording picture led 1 sound on 50 Hz". States that
// are off are left out, except for the sound, which is named either way.
std::string ControllerRig::Module() {
    const camsim::ModuleState s = module_->State();
    std::string out;
    const auto add = [&out](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
    if (s.powered) {
        add("powered");
    }
    if (s.recording) {
        add("recording");
    }
    if (s.inPlayback) {
        add(s.playing ? "playback playing" : "playback");
    }
    if (module_->Display()) {
        add("picture");
    }
    add("led " + std::to_string(module_->Led()));
    add(s.soundOn ? "sound on" : "sound off");
    add(std::to_string(s.flickerHz) + " Hz");
    return out;
}

// The digits of the enabled windows among 1, 2 and 4: with 1 and 4 enabled the result is "14",
// with none it is empty.
std::string ControllerRig::Visible() const {
    std::lock_guard<std::mutex> lock(engineMutex_);
    std::string out;
    for (uint8_t w : {1, 2, 4}) {
        osdsim::OsdEngine::Window window;
        if (engine_.GetWindow(w, &window) && window.enabled) {
            out += std::to_string(w);
        }
    }
    return out;
}

Lines ControllerRig::Cells(uint8_t window, int row, int column, int count) const {
    std::lock_guard<std::mutex> lock(engineMutex_);
    Lines out;
    for (int i = 0; i < count; ++i) {
        out.push_back(engine_.DescribeCell(window, row, column + i));
    }
    return out;
}

// The joined tiles are looked up as a whole, so the range must cover exactly one picture. An icon
// of 3 x 2 tiles needs its first tile and a count of 6.
std::string ControllerRig::TilesShow(uint8_t first, uint8_t count) const {
    std::vector<uint8_t> tiles;
    {
        // The lock covers only the reading of the engine; the search works on the copy.
        std::lock_guard<std::mutex> lock(engineMutex_);
        for (int t = 0; t < count; ++t) {
            const auto pattern = engine_.GetTile(static_cast<uint8_t>(first + t));
            tiles.insert(tiles.end(), pattern.begin(), pattern.end());
        }
    }
    auto it = Pictures().find(tiles);
    return it == Pictures().end() ? std::string("unknown tiles") : it->second;
}

// The body runs inside the dialog's first message, and the dialog ends right after it. body_
// points at the caller's function, which stays alive because this call waits for the dialog's end.
void ControllerRig::InWindow(const std::function<void()>& body) {
    body_ = &body;
    plat::RunModalDialog(&ControllerRig::WindowProc, this);
    body_ = nullptr;
    hwnd_ = plat::kNullWindow;
}

plat::LResult ControllerRig::WindowProc(void* self, plat::Hwnd hwnd, uint32_t message,
                                        plat::WParam wParam, plat::LParam lParam) {
    auto* rig = static_cast<ControllerRig*>(self);
    if (message == plat::WM_INITDIALOG) {
        // Nothing of an earlier window of this thread is left in its queue.
        plat::Msg stale{};
        while (plat::PeekMessage(&stale, plat::kNullWindow, 0, 0, plat::PM_REMOVE)) {
        }
        rig->hwnd_ = hwnd;
        // Must come before the body, so that messages the controller sends to the main window
        // arrive in this procedure.
        plat::SetMainWindow(hwnd);
        (*rig->body_)();
        plat::EndDialog(hwnd, 0);
        return 0;
    }
    if (message == plat::WM_DESTROY) {
        // The window's end: no quit request is left behind for the thread.
        return 0;
    }
    if (message >= plat::WM_USER) {
        char line[48];
        // Makes messages to the main window visible in the journal, in order with the other calls:
        // 0x401 gives "main got 0x401".
        std::snprintf(line, sizeof line, "main got 0x%x", message);
        plat::host::JournalAppend(line);
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

// There is room for one hook: a later call replaces one that has not run yet.
void ControllerRig::OnNextOsdRequest(std::function<void()> hook, uint32_t code) {
    std::lock_guard<std::mutex> lock(engineMutex_);
    hook_ = std::move(hook);
    hookCode_ = code;
}

plat::host::DriverReply ControllerRig::Osd(const plat::host::DriverRequest& request) {
    std::function<void()> hook;
    plat::host::DriverReply reply;
    {
        std::lock_guard<std::mutex> lock(engineMutex_);
        reply = engine_.Execute(request);
        if (hook_ && request.code == hookCode_) {
            // The swap leaves hook_ empty, so the hook runs for one request only, and it may set a
            // new one.
            hook.swap(hook_);
        }
    }
    // Called after the lock is released, since Visible, Cells and TilesShow take the same mutex
    // and would block forever. The engine has carried out the request by then.
    if (hook) {
        hook();
    }
    return reply;
}

// The path must be relative, as joining an absolute one would drop the root. Missing folders are
// made and an existing file is replaced.
void ControllerRig::Put(const std::string& relative, const std::string& text) const {
    const fs::path path = fs::path(root_) / relative;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A missing file gives an empty string, just as an empty file does.
std::string ControllerRig::Get(const std::string& relative) const {
    std::ifstream in(fs::path(root_) / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Lines View(const std::vector<std::string>& all, const std::vector<camsim::Burst>& bursts) {
    Lines out;
    const std::string write = "COM4 write ";
    // The ports' other calls (error checks, set-up) are left out first, and
    // the driver's requests: the driver model journals what they changed.
    std::vector<std::string> journal;
    for (const std::string& e : all) {
        // Of the lines beginning with COM only the writes on COM4 stay, since these are the ones
        // to be folded.
        if ((!StartsWith(e, "COM") || StartsWith(e, write)) && !StartsWith(e, "ioctl DVR1: ")) {
            journal.push_back(e);
        }
    }
    // Each burst is rendered with "DVR " in front, the mark by which CommandsOf finds it.
    const std::vector<std::string> folded =
        fakes::FoldBursts(journal, write, bursts,
                          [](const camsim::Burst& b) { return "DVR " + fakes::BurstLine(b); });
    for (const std::string& e : folded) {
        if (StartsWith(e, "ioctl ")) {
            std::string driver;
            uint32_t code = 0;
            std::vector<uint8_t> bytes;
            // A request that cannot be split stays in the view unchanged, so it is not lost
            // without notice.
            if (!SplitIoctl(e, &driver, &code, &bytes)) {
                out.push_back(e);
            } else if (driver == "OSD1:") {
                const std::string line = OsdLine(code, bytes);
                // An empty line means that OsdLine has no wording for the request, and it is
                // dropped.
                if (!line.empty()) {
                    out.push_back(line);
                }
            } else {
                out.push_back(e);
            }
            continue;
        }
        if (StartsWith(e, "open ")) {
            // "open DVR1: 0x20000000 ok" without the access bits.
            std::istringstream in(e);
            std::string word;
            std::string name;
            std::string access;
            std::string result;
            in >> word >> name >> access >> result;
            // The example above becomes "open DVR1: ok".
            out.push_back("open " + name + " " + result);
            continue;
        }
        out.push_back(e);
    }
    return out;
}

Lines CommandsOf(const Lines& view) {
    Lines out;
    for (const std::string& line : view) {
        if (StartsWith(line, "DVR ")) {
            // The search starts behind the four characters of "DVR ". The word up to the next
            // space is kept, or the whole rest when no space follows.
            const size_t end = line.find(' ', 4);
            out.push_back(line.substr(4, end == std::string::npos ? std::string::npos : end - 4));
        }
    }
    return out;
}

// Keeps the lines in their order. Without any prefixes the result is empty.
Lines Only(const Lines& view, const std::vector<std::string>& prefixes) {
    Lines out;
    for (const std::string& line : view) {
        for (const std::string& p : prefixes) {
            if (StartsWith(line, p)) {
                out.push_back(line);
                // A line that fits two of the prefixes is still listed once.
                break;
            }
        }
    }
    return out;
}

}  // namespace controllertest
