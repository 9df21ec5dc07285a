// The unit behind the API and the protocol, in process: the window
// manager's focus and touch rules, the drivers, message boxes, power, and
// error answers to requests that break the rules, the event stream's
// summary against the state, the path marks.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/portable/unit_protocol.h"
#include "platform/window.h"
#include "sim/headunit/log.h"
#include "sim/headunit/unit.h"

namespace proto = plat::host::proto;
using headunit::ConnId;
using headunit::Unit;

namespace {

// Keeps what the unit sends to each program, as readable lines.
class RecordingSender : public headunit::EventSender {
  public:
    // Writes one line per frame, starting with the connection number, such as "#1 touch 5,7 down".
    // An event is recognised by its op and a body that decodes; if the body does not decode, the
    // frame falls through to the reply form, and the comparison in the test fails visibly.
    void Send(ConnId conn, const proto::Frame& f) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string line = "#" + std::to_string(conn) + " ";
        bool flag = false;
        proto::TouchEvent touch;
        proto::IdleQuery query;
        proto::ClockEvent clock;
        if (f.op == static_cast<uint16_t>(proto::Op::kFocusEvent) &&
            proto::DecodeFlag(f.body, &flag)) {
            line += flag ? "focus gained" : "focus lost";
        } else if (f.op == static_cast<uint16_t>(proto::Op::kTouchEvent) &&
                   proto::Decode(f.body, &touch)) {
            line += "touch " + std::to_string(touch.x) + "," + std::to_string(touch.y) +
                    (touch.down ? " down" : " up");
        } else if (f.op == static_cast<uint16_t>(proto::Op::kPowerEvent)) {
            line += "power";
        } else if (f.op == static_cast<uint16_t>(proto::Op::kIdleQuery) &&
                   proto::Decode(f.body, &query)) {
            line += "idle query " + std::to_string(query.query) + (query.freeze ? " freeze" : "");
        } else if (f.op == static_cast<uint16_t>(proto::Op::kClockEvent) &&
                   proto::Decode(f.body, &clock)) {
            line += "clock " + std::to_string(clock.generation);
        } else {
            // Takes every op not named above, which includes the thaw event: it reads "reply thaw
            // event id 0" although no request asked for it.
            line += "reply " + std::string(proto::OpName(f.op)) + " id " + std::to_string(f.id);
        }
        lines_.push_back(line);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        // The swap empties the record, so each call returns only what was sent since the last one.
        // Tests also call this just to drop lines they do not care about.
        out.swap(lines_);
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class SimUnit : public ::testing::Test {
  protected:
    // The unit takes the address of changes_ here and that of sender_ below, so both have to live
    // as long as it does.
    SimUnit() : unit_(Unit::Options{}, &changes_) {
        headunit::SetLogQuiet(true);
        unit_.SetSender(&sender_);
    }

    // A program that said hello and took the reply (what follows it, the
    // clock, is dropped).
    ConnId Program(const std::string& path = "\\Apps\\Orvetta\\QZOrvetta.exe") {
        const ConnId c = SaysHello(path);
        // Tells the unit that the hello's reply is out; from then on this program receives events.
        unit_.AfterReply(c);
        // This empties the whole record, so lines waiting for other programs are lost as well.
        // Take those first if a test needs them.
        sender_.Take();
        return c;
    }
    // A program whose hello the unit has handled, its reply not yet out.
    ConnId SaysHello(const std::string& path = "\\Apps\\Orvetta\\QZOrvetta.exe") {
        // Numbers start at 1 for each test, so the first program is "#1" in the recorded lines.
        const ConnId c = next_++;
        unit_.Connected(c, static_cast<int32_t>(1000 + c));
        EXPECT_EQ(Status(Call(c, proto::Op::kHello, proto::Encode(proto::Hello{1, 0, path, ""}))),
                  0u);
        return c;
    }
    void ReportIdle(ConnId c, uint32_t query) {
        // Claims to be idle for the given query number; the unit's Answers() tells when every
        // program has done so for the open query.
        proto::IdleReport r;
        r.query = query;
        r.idle = true;
        EXPECT_EQ(Status(Call(c, proto::Op::kIdleReport, proto::Encode(r))), 0u);
    }
    // The module's driver opened by program c: its device number, -1 if refused.
    int32_t OpenDvr(ConnId c) {
        const proto::Frame opened =
            Call(c, proto::Op::kDriverOpen, proto::Encode(proto::DriverOpen{"DVR1:", 0x20000000}));
        int32_t dvr = -1;
        // A driver reply starts with a four-byte status, and the device number follows. The length
        // has to be checked first, since begin() + 4 on a shorter body would point past its end.
        if (opened.body.size() < 4 ||
            !proto::DecodeI32(std::vector<uint8_t>(opened.body.begin() + 4, opened.body.end()),
                              &dvr)) {
            return -1;
        }
        return dvr;
    }
    // One control request to the module's driver (the status read gives one
    // byte back); the reply's status.
    uint32_t DvrIoctl(ConnId c, int32_t dvr, uint32_t code, std::vector<uint8_t> in) {
        plat::host::DriverRequest r;
        r.device = dvr;
        r.code = code;
        r.in = std::move(in);
        r.outSize = code == 0x100001 ? 1 : 0;
        return Status(Call(c, proto::Op::kDriverIoControl, proto::Encode(r)));
    }
    // Hands the frame straight to the unit, with no socket between. A request that gets no
    // immediate reply yields an empty frame, so a test that cares about the difference has to call
    // Handle itself.
    proto::Frame Call(ConnId c, proto::Op op, std::vector<uint8_t> body, uint32_t id = 1) {
        proto::Frame f;
        f.op = static_cast<uint16_t>(op);
        f.id = id;
        f.body = std::move(body);
        std::optional<proto::Frame> reply = unit_.Handle(c, f);
        return reply ? *reply : proto::Frame{};
    }
    static uint32_t Status(const proto::Frame& reply) {
        // Starts at 99, which no test here expects, so that a reply without a readable status does
        // not pass for success.
        uint32_t s = 99;
        proto::ReplyStatus(reply.body, &s);
        return s;
    }
    // The reply is dropped here and in Pos; tests judge both by the events and the state that
    // follow.
    void Show(ConnId c, int command) { Call(c, proto::Op::kWindowShow, proto::EncodeI32(command)); }
    // By default the stacking order is left alone, so a move or resize does not also raise the
    // window.
    void Pos(ConnId c, int x, int y, int w, int h, uint32_t flags = plat::SWP_NOZORDER) {
        Call(c, proto::Op::kWindowPos, proto::Encode(proto::WindowPos{0, x, y, w, h, flags}));
    }
    // Presses and lifts at the same point and names who took the press; the result of the lift is
    // not returned.
    std::string Tap(int x, int y) {
        std::string why;
        const Unit::TouchTarget a = unit_.Touch(x, y, true, &why);
        unit_.Touch(x, y, false, &why);
        // Indexed by the value of TouchTarget, so the order here must follow that of the enum.
        const char* names[] = {"program", "home", "icon", "refused"};
        return names[static_cast<int>(a)];
    }

    // Members are destroyed in reverse order: the unit goes before the sender and the change
    // counters it points to. Moving unit_ above them would break that.
    headunit::Changes changes_;
    RecordingSender sender_;
    Unit unit_;
    ConnId next_ = 1;
};

TEST_F(SimUnit, TheFirstShowTakesTheFocusWithoutAnEvent) {
    // A background start: hidden, shrunk, then shown by the dialog at 0 x 0.
    const ConnId fe = Program();
    Show(fe, plat::SW_HIDE);
    Pos(fe, 0, 0, 0, 0);
    Show(fe, plat::SW_SHOWNORMAL);
    // The window has the focus after its first show, as the state confirms below, but the program
    // is not told.
    EXPECT_EQ(sender_.Take(), std::vector<std::string>{});
    nlohmann::json s = unit_.State();
    EXPECT_EQ(s["focus"], "frontend");
    // A window of no size takes no tap: the home screen does, and the focus.
    EXPECT_EQ(Tap(400, 240), "home");
    EXPECT_EQ(sender_.Take(), std::vector<std::string>{"#1 focus lost"});
    // Brought forward (a second launch): focus back, full screen, taps go to it.
    Call(fe, proto::Op::kWindowForeground, {});
    Pos(fe, 0, 0, 800, 480);
    Show(fe, plat::SW_SHOW);
    Call(fe, proto::Op::kWindowActive, {});
    // Bringing the window forward, showing it and making it active yield a single event: once the
    // focus is held, asking for it again sends nothing.
    EXPECT_EQ(sender_.Take(), std::vector<std::string>{"#1 focus gained"});
    EXPECT_EQ(Tap(5, 7), "program");
    EXPECT_EQ(sender_.Take(), (std::vector<std::string>{"#1 touch 5,7 down", "#1 touch 5,7 up"}));
    // Sent to the background: hidden, the focus goes home.
    Show(fe, plat::SW_HIDE);
    Pos(fe, 0, 0, 0, 0);
    // Hiding already moves the focus home, and the shrinking after it adds no second event.
    EXPECT_EQ(sender_.Take(), std::vector<std::string>{"#1 focus lost"});
    EXPECT_EQ(unit_.State()["focus"], "home");
}

TEST_F(SimUnit, FocusMovesOnRequestAndATapBringsAVisibleWindowForward) {
    const ConnId fe = Program();
    Pos(fe, 0, 0, 800, 480);
    Show(fe, plat::SW_SHOW);
    std::string why;
    ASSERT_TRUE(unit_.Focus("home", &why));
    ASSERT_TRUE(unit_.Focus("home", &why));  // no second event
    EXPECT_EQ(sender_.Take(), std::vector<std::string>{"#1 focus lost"});
    // The window is still up: a tap on it gives it the focus, then the touch.
    EXPECT_EQ(Tap(10, 20), "program");
    // The order counts: the program must hear of its focus before the touch that caused the
    // change.
    EXPECT_EQ(sender_.Take(), (std::vector<std::string>{"#1 focus gained", "#1 touch 10,20 down",
                                                        "#1 touch 10,20 up"}));
    ASSERT_TRUE(unit_.Focus("home", &why));
    ASSERT_TRUE(unit_.Focus("frontend", &why));
    EXPECT_EQ(sender_.Take(), (std::vector<std::string>{"#1 focus lost", "#1 focus gained"}));
}

TEST_F(SimUnit, TouchesUseWindowCoordinatesAndTheFingerStaysWhereItWentDown) {
    const ConnId fe = Program();
    // The window covers x 100 to 299 and y 50 to 149 on the screen.
    Pos(fe, 100, 50, 200, 100);
    Show(fe, plat::SW_SHOW);
    sender_.Take();
    std::string why;
    EXPECT_EQ(unit_.Touch(150, 60, true, &why), Unit::TouchTarget::kProgram);
    // The finger moved off the window before it came up: still the window's.
    EXPECT_EQ(unit_.Touch(700, 400, false, &why), Unit::TouchTarget::kProgram);
    // Window coordinates are the screen's minus the window's corner: 150,60 gives 50,10, and the
    // lift at 700,400 gives 600,350, which lies outside the 200 x 100 window and is not clamped.
    EXPECT_EQ(sender_.Take(),
              (std::vector<std::string>{"#1 touch 50,10 down", "#1 touch 600,350 up"}));
    // The screen is 800 pixels wide, so 799 is the last valid x and 800 the first one refused.
    EXPECT_EQ(unit_.Touch(800, 10, true, &why), Unit::TouchTarget::kRefused);
    EXPECT_FALSE(why.empty());
}

TEST_F(SimUnit, TheHomeScreenIconStartsTheLauncher) {
    int launches = 0;
    unit_.SetLauncher([&] { ++launches; });
    const headunit::Rect icon = unit_.HomeIcon();
    EXPECT_EQ(Tap(icon.x + 1, icon.y + 1), "icon");
    EXPECT_EQ(Tap(icon.x + icon.w + 5, icon.y), "home");
    // One tap on the icon is a press and a lift, yet it starts the launcher once; the tap beside
    // the icon does not start it.
    EXPECT_EQ(launches, 1);
}

TEST_F(SimUnit, DriversOpenByNameAndTheModuleFollowsDvrPower) {
    const ConnId fe = Program();
    const ConnId other = Program("\\Apps\\Other.exe");
    auto open = [&](const char* name) {
        const proto::Frame r =
            Call(fe, proto::Op::kDriverOpen, proto::Encode(proto::DriverOpen{name, 0x20000000}));
        // Preset to -2, so that a reply that does not decode cannot be mistaken for the -1 of a
        // refused open.
        int32_t device = -2;
        EXPECT_TRUE(
            proto::DecodeI32(std::vector<uint8_t>(r.body.begin() + 4, r.body.end()), &device));
        return device;
    };
    const int32_t dvr = open("DVR1:");
    const int32_t osd = open("osd1:");
    // An unknown name still gets a well-formed reply: the refusal lies in the device number of -1.
    const int32_t none = open("GPS1:");
    EXPECT_GT(dvr, 0);
    EXPECT_GT(osd, 0);
    EXPECT_EQ(none, -1);
    // Unlike DvrIoctl this takes any connection and returns the whole reply, so that one program
    // can try a device opened by another.
    auto ioctl = [&](ConnId c, int32_t device, uint32_t code, std::vector<uint8_t> in) {
        plat::host::DriverRequest r;
        r.device = device;
        r.code = code;
        r.in = std::move(in);
        r.outSize = code == 0x100001 ? 1 : 0;
        return Call(c, proto::Op::kDriverIoControl, proto::Encode(r));
    };
    EXPECT_EQ(Status(ioctl(fe, dvr, 0x100001, {1})), 0u);
    EXPECT_EQ(Status(ioctl(fe, dvr, 0x100002, {1})), 0u);
    // The four bytes are a little-endian 32-bit number, so 2, 0, 0, 0 is the LED value 2 seen in
    // the state below.
    EXPECT_EQ(Status(ioctl(fe, dvr, 0x100003, {2, 0, 0, 0})), 0u);
    // Another program cannot use the front end's device.
    EXPECT_EQ(Status(ioctl(other, dvr, 0x100003, {0, 0, 0, 0})),
              static_cast<uint32_t>(proto::Status::kFailed));
    nlohmann::json s = unit_.State();
    EXPECT_EQ(s["module"]["power"], true);
    EXPECT_EQ(s["module"]["display"], true);
    EXPECT_EQ(s["module"]["led"], 2);
    EXPECT_EQ(unit_.GetScreenInputs().cameraPicture, true);
    // The program goes away: its devices close, the hardware stays as set.
    unit_.Disconnected(fe);
    EXPECT_EQ(Status(ioctl(fe, dvr, 0x100001, {0})),
              static_cast<uint32_t>(proto::Status::kNotReady));
    // Read after the front end has gone: closing its devices does not switch the module off.
    EXPECT_EQ(unit_.State()["module"]["power"], true);
}

TEST_F(SimUnit, APowerCutSwitchesThePictureAndTheLedOffUntilTheyAreSetAgain) {
    const ConnId fe = Program();
    const int32_t dvr = OpenDvr(fe);
    ASSERT_GE(dvr, 0);
    auto ioctl = [&](uint32_t code, std::vector<uint8_t> in) {
        EXPECT_EQ(DvrIoctl(fe, dvr, code, std::move(in)), 0u);
    };
    ioctl(0x100001, {1});
    ioctl(0x100002, {1});
    ioctl(0x100003, {2, 0, 0, 0});
    // The cut comes after picture and LED were set, and power returns at once, so whatever is off
    // afterwards was cleared by the cut and not by a lack of power.
    ioctl(0x100001, {0});
    ioctl(0x100001, {1});
    // Powered again, as after a resume: no picture until the front end
    // switches it on, the LED dark until it is set.
    const nlohmann::json s = unit_.State();
    EXPECT_EQ(s["module"]["power"], true);
    EXPECT_EQ(s["module"]["display"], false);
    EXPECT_EQ(s["module"]["led"], 0);
    EXPECT_FALSE(unit_.GetScreenInputs().cameraPicture);
    ioctl(0x100002, {1});
    // Switching the picture on again is enough; it does not depend on the LED being set first.
    EXPECT_TRUE(unit_.GetScreenInputs().cameraPicture);
}

TEST_F(SimUnit, AMessageBoxIsAnsweredLater) {
    const ConnId fe = Program();
    std::string why;
    // With no box open there is nothing to answer, and the call fails.
    EXPECT_FALSE(unit_.AnswerMessageBox(1, &why));
    proto::Frame box;
    box.op = static_cast<uint16_t>(proto::Op::kMessageBox);
    box.id = 42;
    box.body = proto::Encode(proto::MessageBoxRequest{"Orvetta", "open dvr device fail.", 0});
    // No reply comes back from Handle: the program stays waiting while the box is open. The reply
    // goes out through the sender once the box is answered, and carries the request's id, 42, so
    // that the program can match it.
    EXPECT_FALSE(unit_.Handle(fe, box).has_value());
    nlohmann::json s = unit_.State();
    // The request holds the text first and the caption second.
    EXPECT_EQ(s["message_box"]["text"], "Orvetta");
    EXPECT_EQ(s["message_box"]["caption"], "open dvr device fail.");
    ASSERT_TRUE(unit_.AnswerMessageBox(1, &why));
    EXPECT_EQ(sender_.Take(), std::vector<std::string>{"#1 reply message box reply id 42"});
    EXPECT_TRUE(unit_.State()["message_box"].is_null());
}

TEST_F(SimUnit, PowerGoesToEveryProgramAndSuspendDarkensTheScreen) {
    Program();
    Program("\\Apps\\Other.exe");
    std::string why;
    ASSERT_TRUE(unit_.Power("suspend", &why));
    // A second suspend while suspended is refused and sends nothing, as the single round of events
    // below shows.
    EXPECT_FALSE(unit_.Power("suspend", &why));
    // Each program is asked to freeze once it has taken the notification.
    EXPECT_EQ(sender_.Take(),
              (std::vector<std::string>{"#1 power", "#2 power", "#1 idle query 1 freeze",
                                        "#2 idle query 1 freeze"}));
    EXPECT_TRUE(unit_.GetScreenInputs().suspended);
    // The point 1,1 lies on the screen, so the refusal comes from the suspension.
    EXPECT_EQ(unit_.Touch(1, 1, true, &why), Unit::TouchTarget::kRefused);
    ASSERT_TRUE(unit_.Power("resuming", &why));
    // The request is named "resuming", but the state it leads to is plain "on".
    EXPECT_EQ(unit_.State()["unit"]["power"], "on");
    // The notification is queued before the thaw, so that it runs first;
    // the open query is asked again without freezing.
    EXPECT_EQ(sender_.Take(),
              (std::vector<std::string>{"#1 power", "#2 power", "#1 reply thaw event id 0",
                                        "#2 reply thaw event id 0", "#1 idle query 2",
                                        "#2 idle query 2"}));
}

TEST_F(SimUnit, AJoiningProgramTakesEventsOnlyAfterItsHelloReplyAndFromTheStateThen) {
    // The lockstep asks while a second program's hello is being answered:
    // the program hears the query that is open when its reply is out, and
    // nothing before it (an event ahead of the reply breaks the hello; a
    // query of the hello's time, after the newer one, is never answered).
    const ConnId first = Program();
    // Query numbers count up from 1, and a newer query replaces the one before it.
    EXPECT_EQ(unit_.AskIdle(), 1u);
    // The hello is handled but AfterReply is not called yet. All that happens until then must stay
    // hidden from this program.
    const ConnId joining = SaysHello("\\Apps\\Orvetta\\Kickstand.exe");
    EXPECT_EQ(unit_.AskIdle(), 2u);
    plat::host::UnitClockState clock;
    clock.stopped = true;
    clock.generation = 7;
    unit_.BroadcastClock(clock);
    std::string power;
    ASSERT_TRUE(unit_.Power("suspend", &power));
    ASSERT_TRUE(unit_.Power("resuming", &power));
    // Every line belongs to the first program. The suspend and the resume each open a query of
    // their own, which is why the numbers go on to 3 and 4.
    EXPECT_EQ(sender_.Take(),
              (std::vector<std::string>{"#1 idle query 1", "#1 idle query 2", "#1 clock 7",
                                        "#1 power", "#1 idle query 3 freeze", "#1 power",
                                        "#1 reply thaw event id 0", "#1 idle query 4"}));
    // Query 4 is open and nobody has answered it yet.
    EXPECT_FALSE(unit_.Answers().complete);
    unit_.AfterReply(joining);
    // The joining program gets the current clock and then only query 4. Queries 1 to 3, the power
    // notifications and the thaw are not delivered late.
    EXPECT_EQ(sender_.Take(), (std::vector<std::string>{"#2 clock 7", "#2 idle query 4"}));
    // Later replies bring nothing more.
    unit_.AfterReply(joining);
    EXPECT_EQ(sender_.Take(), std::vector<std::string>{});
    ReportIdle(first, 4);
    // The joining program was sent query 4 as well, so its answer is still owed.
    EXPECT_FALSE(unit_.Answers().complete);
    ReportIdle(joining, 4);
    EXPECT_TRUE(unit_.Answers().complete);
}

TEST_F(SimUnit, RequestsThatBreakTheRulesGetErrorAnswers) {
    // Connected but without a hello. The rows that use it come first in the table, and none of
    // them makes it known to the unit.
    const ConnId fresh = next_++;
    unit_.Connected(fresh, 77);
    struct Case {
        const char* name;
        ConnId conn;
        uint16_t op;
        std::vector<uint8_t> body;
        proto::Status expect;
    };
    const ConnId fe = Program();
    // Each row breaks one rule. A body that is cut short or holds bytes where none belong is a bad
    // request, while a well-formed request for something that does not exist is a failure. Ops
    // that only the unit may send count as unknown when a program sends them.
    const std::vector<Case> cases = {
        {"before the hello", fresh, static_cast<uint16_t>(proto::Op::kWindowShow),
         proto::EncodeI32(5), proto::Status::kNotReady},
        {"another version", fresh, static_cast<uint16_t>(proto::Op::kHello),
         proto::Encode(proto::Hello{2, 0, "x", ""}), proto::Status::kBadVersion},
        {"hello cut short",
         fresh,
         static_cast<uint16_t>(proto::Op::kHello),
         {1, 0},
         proto::Status::kBadRequest},
        {"unknown op", fe, 0x0077, {}, proto::Status::kUnknownOp},
        {"an event sent by a program",
         fe,
         static_cast<uint16_t>(proto::Op::kTouchEvent),
         {},
         proto::Status::kUnknownOp},
        {"show without its command",
         fe,
         static_cast<uint16_t>(proto::Op::kWindowShow),
         {},
         proto::Status::kBadRequest},
        {"foreground with a body",
         fe,
         static_cast<uint16_t>(proto::Op::kWindowForeground),
         {1},
         proto::Status::kBadRequest},
        {"an ioctl that does not decode",
         fe,
         static_cast<uint16_t>(proto::Op::kDriverIoControl),
         {1, 2, 3},
         proto::Status::kBadRequest},
        {"a device never opened", fe, static_cast<uint16_t>(proto::Op::kDriverClose),
         proto::EncodeI32(99), proto::Status::kFailed},
        {"an unknown window class", fe, static_cast<uint16_t>(proto::Op::kShowTopLevel),
         proto::Encode(proto::ShowTopLevel{"Nope", 0}), proto::Status::kFailed},
    };
    for (const Case& c : cases) {
        proto::Frame f;
        f.op = c.op;
        f.id = 5;
        f.body = c.body;
        const std::optional<proto::Frame> reply = unit_.Handle(c.conn, f);
        // Every broken request still has to be answered, under its own id, or the program that
        // sent it would wait for ever.
        ASSERT_TRUE(reply.has_value()) << c.name;
        EXPECT_EQ(reply->id, 5u) << c.name;
        EXPECT_EQ(Status(*reply), static_cast<uint32_t>(c.expect)) << c.name;
    }
    // The shell's windows are there to hide, and the state keeps it.
    Call(fe, proto::Op::kShowTopLevel, proto::Encode(proto::ShowTopLevel{"HHTaskBar", 0}));
    EXPECT_EQ(unit_.State()["shell"]["taskbar_visible"], false);
    // Hiding the task bar leaves the other shell window visible; the two are kept apart.
    EXPECT_EQ(unit_.State()["shell"]["sip_visible"], true);
}

}  // namespace

TEST_F(SimUnit, AHelloOverTcpNeedsTheLaunchsSecret) {
    // The secret has to be set before the hellos below, since each of them is checked against it.
    unit_.SetSecret("0123abcd");
    // The near misses differ in the last character or by one extra at the end, so comparing only a
    // prefix would let the longer one through.
    const struct {
        const char* name;
        bool overTcp;
        const char* secret;
        proto::Status expect;
    } cases[] = {
        {"the Unix socket needs none", false, "", proto::Status::kOk},
        {"TCP with the secret", true, "0123abcd", proto::Status::kOk},
        {"TCP without one", true, "", proto::Status::kRefused},
        {"TCP with another", true, "0123abce", proto::Status::kRefused},
        {"TCP with a longer one", true, "0123abcd0", proto::Status::kRefused},
    };
    for (const auto& c : cases) {
        const ConnId conn = next_++;
        unit_.Connected(conn, c.overTcp ? 0 : 55, c.overTcp);
        const proto::Frame reply =
            Call(conn, proto::Op::kHello,
                 proto::Encode(proto::Hello{1, 44, "\\Apps\\Orvetta\\QZOrvetta.exe", c.secret}));
        EXPECT_EQ(Status(reply), static_cast<uint32_t>(c.expect)) << c.name;
        // A refused program stays unknown: its next request is answered as
        // one before the hello.
        const uint32_t after = Status(Call(conn, proto::Op::kWindowShow, proto::EncodeI32(5)));
        // Compares two truths: the later request is answered "not ready" exactly when the hello
        // was refused. For an accepted hello any other status will do.
        EXPECT_EQ(after == static_cast<uint32_t>(proto::Status::kNotReady),
                  c.expect == proto::Status::kRefused)
            << c.name;
    }
}

TEST_F(SimUnit, AnEmptySecretRefusesEveryHelloOverTcp) {
    // No SetSecret call comes first, so this is a unit that was never given a secret: the hello
    // over TCP is refused, not waved through.
    const ConnId conn = next_++;
    unit_.Connected(conn, 0, true);
    EXPECT_EQ(
        Status(Call(conn, proto::Op::kHello,
                    proto::Encode(proto::Hello{1, 44, "\\Apps\\Orvetta\\QZOrvetta.exe", ""}))),
        static_cast<uint32_t>(proto::Status::kRefused));
}

namespace {

// What the event stream's summary takes from the unit, read off the full
// state as the page reads it, with the picture's change count.
nlohmann::json SummaryFromState(const nlohmann::json& s, uint64_t screen) {
    // Only the ids of enabled windows are listed, in the order of the state. The comparison is
    // exact, so the unit's summary must keep that order too.
    nlohmann::json osd = nlohmann::json::array();
    for (const nlohmann::json& w : s["osd"]["windows"]) {
        if (w["enabled"].get<bool>()) {
            osd.push_back(w["id"]);
        }
    }
    // Each program is cut down to visibility, size and focus. A window's position is in the state
    // but not in the summary.
    nlohmann::json byPid = nlohmann::json::object();
    for (const auto& entry : s["by_pid"].items()) {
        const nlohmann::json& w = entry.value()["window"];
        byPid[entry.key()] = {{"window", {{"visible", w["visible"]}, {"w", w["w"]}, {"h", w["h"]}}},
                              {"focus", entry.value()["focus"]}};
    }
    // The message box shrinks to whether one is open, and the screen count is passed in because
    // the state does not supply it. Whole objects are compared, so a field added to the unit's
    // summary must be added here as well.
    return {{"power", s["unit"]["power"]},
            {"module",
             {{"power", s["module"]["power"]},
              {"display", s["module"]["display"]},
              {"led", s["module"]["led"]},
              {"recording", s["module"]["recording"]},
              {"playback", s["module"]["playback"]}}},
            {"focus", s["focus"]},
            {"shell", s["shell"]},
            {"osd", osd},
            {"packets", s["packets"]},
            {"message_box", !s["message_box"].is_null()},
            {"clicks", s["sound"]["clicks"]},
            {"screen", screen},
            {"by_pid", byPid}};
}

}  // namespace

TEST_F(SimUnit, TheSummaryShowsWhatTheStateShows) {
    const ConnId fe = Program();
    const ConnId other = Program("\\Apps\\Other.exe");
    const int32_t dvr = OpenDvr(fe);
    ASSERT_GE(dvr, 0);
    auto ioctl = [&](uint32_t code, std::vector<uint8_t> in) {
        DvrIoctl(fe, dvr, code, std::move(in));
    };
    std::string why;
    // The steps build on one another: each runs on what the earlier ones left behind, so the
    // message box is still open when the unit is suspended. Reordering them changes what is
    // tested. The lambdas capture by reference and must run while this test's locals exist.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"two programs, no windows", [] {}},
        {"the front end full screen",
         [&] {
             Pos(fe, 0, 0, 800, 480);
             Show(fe, plat::SW_SHOW);
         }},
        {"another window on top", [&] { Show(other, plat::SW_SHOW); }},
        {"the focus at home", [&] { unit_.Focus("home", &why); }},
        {"module power, picture and LED",
         [&] {
             ioctl(0x100001, {1});
             ioctl(0x100002, {1});
             ioctl(0x100003, {2, 0, 0, 0});
         }},
        {"a message box open",
         [&] {
             proto::Frame box;
             box.op = static_cast<uint16_t>(proto::Op::kMessageBox);
             box.id = 7;
             box.body = proto::Encode(proto::MessageBoxRequest{"t", "c", 0});
             // The result is ignored on purpose of the step: no reply is due until the box is
             // answered, which does not happen in this test.
             unit_.Handle(fe, box);
         }},
        {"a click",
         [&] {
             Call(fe, proto::Op::kPlaySound,
                  proto::Encode(proto::PlaySoundRequest{"\\Apps\\Orvetta\\button.wav", 0}));
         }},
        {"the task bar hidden",
         [&] {
             Call(fe, proto::Op::kShowTopLevel,
                  proto::Encode(proto::ShowTopLevel{"HHTaskBar", plat::SW_HIDE}));
         }},
        {"suspended", [&] { unit_.Power("suspend", &why); }},
    };
    for (const auto& step : steps) {
        step.second();
        // Both sides are read after the step and with nothing in between, so a mismatch points to
        // a field that this step changed in one view only.
        EXPECT_EQ(unit_.Summary(), SummaryFromState(unit_.State(), changes_.Screen()))
            << step.first;
    }
}

TEST(PathMarks, TheRingKeepsTheLatestMarksInOrder) {
    using headunit::PathMarks;
    PathMarks marks;
    // Reduces the marks to their numbers, which are enough to check order, paging and loss.
    auto numbers = [&](uint64_t since, size_t limit) {
        std::vector<uint64_t> out;
        for (const PathMarks::Mark& m : marks.Since(since, limit)) {
            out.push_back(m.n);
        }
        return out;
    };
    EXPECT_TRUE(numbers(0, 10).empty());
    for (int i = 0; i < 5; ++i) {
        // Details run from 0 to 4 while the marks are numbered from 1, so mark n carries detail n
        // - 1.
        marks.Note(PathMarks::Kind::kRequestIn, static_cast<uint32_t>(i));
    }
    EXPECT_EQ(numbers(0, 10), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    // The starting number is exclusive: a reader passes the last number it has seen and gets what
    // came after it.
    EXPECT_EQ(numbers(3, 10), (std::vector<uint64_t>{4, 5}));
    // The limit keeps the oldest marks of the range, so a reader can page forward without skipping
    // any.
    EXPECT_EQ(numbers(0, 2), (std::vector<uint64_t>{1, 2}));
    // One mark after number 1 is mark 2, whose detail is 1.
    EXPECT_EQ(marks.Since(1, 1).front().detail, 1u);
    // Past the ring's size the oldest are gone; the times never go back.
    for (size_t i = 0; i < PathMarks::kKept; ++i) {
        marks.Note(PathMarks::Kind::kReplyOut);
    }
    const std::vector<PathMarks::Mark> kept = marks.Since(0, PathMarks::kKept + 10);
    // Must stop the test if it fails, since front() and back() below need a list that is not
    // empty. The limit asked for is 10 above the ring's size, so the ring itself is what bounds
    // the result.
    ASSERT_EQ(kept.size(), PathMarks::kKept);
    // In all 5 + kKept marks were noted, so the first five are gone and the numbers run from 6 to
    // kKept + 5. Numbering goes on when old marks are overwritten.
    EXPECT_EQ(kept.front().n, 6u);
    EXPECT_EQ(kept.back().n, PathMarks::kKept + 5);
    for (size_t i = 1; i < kept.size(); ++i) {
        EXPECT_GE(kept[i].ns, kept[i - 1].ns);
    }
    // Asking from the newest number gives nothing, so a reader that is up to date gets an empty
    // answer and no repeats.
    EXPECT_TRUE(numbers(PathMarks::kKept + 5, 10).empty());
}
