// The window system: the modal run, sends across threads, the order of
// messages, timers, paint requests and the head unit's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "tests/fakes/fake_head_unit.h"

namespace {

using plat::Hwnd;
using plat::LParam;
using plat::LResult;
using plat::WParam;

// Runs modal dialogs on the virtual clock against a fake head unit and compares the messages they
// receive with expected lists. Dialog::Proc logs each message as the short text made here and then
// passes it to the handler the test installed, or to a default when there is none. Where a test
// needs a second thread, the dialog runs on that thread and the test waits for an event set at
// WM_SETFOCUS before using the window. Calls that reach the unit are recorded there and compared
// after the run.
std::string Name(uint32_t message, WParam wParam, LParam lParam) {
    char text[64];
    switch (message) {
        case plat::WM_NULL:
            return "NULL";
        case plat::WM_INITDIALOG:
            return "INITDIALOG";
        case plat::WM_SETFOCUS:
            return "SETFOCUS";
        case plat::WM_KILLFOCUS:
            return "KILLFOCUS";
        case plat::WM_PAINT:
            return "PAINT";
        case plat::WM_DESTROY:
            return "DESTROY";
        case plat::WM_TIMER:
            return "TIMER " + std::to_string(wParam);
        case plat::WM_LBUTTONDOWN:
        case plat::WM_LBUTTONUP:
            // The coordinates are packed in lParam with y in the upper 16 bits and x in the lower:
            // 0x70005 is x 5, y 7.
            std::snprintf(text, sizeof text, "%s %lu 0x%lx",
                          message == plat::WM_LBUTTONDOWN ? "LBUTTONDOWN" : "LBUTTONUP",
                          static_cast<unsigned long>(wParam), static_cast<unsigned long>(lParam));
            return text;
        default:
            // Private messages are named by their distance from WM_USER, so WM_USER + 5 becomes
            // "USER+5".
            if (message >= plat::WM_USER) {
                return "USER+" + std::to_string(message - plat::WM_USER);
            }
            return std::to_string(message);
    }
}

// A dialog whose messages are logged and handled by the test.
class Dialog {
  public:
    using Handler = std::function<LResult(Hwnd, uint32_t, WParam, LParam)>;

    // The static entry point for the window system; self is the Dialog that Run passed along. The
    // handle is stored with each message, so hwnd() is valid from the first one on.
    static LResult Proc(void* self, Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
        auto* d = static_cast<Dialog*>(self);
        {
            // The lock ends with this block, before the handler runs. A handler may call Log() or
            // hwnd(), and UpdateWindow re-enters Proc for the paint; with the lock still held,
            // either would deadlock on this non-recursive mutex.
            std::lock_guard<std::mutex> lock(d->m_);
            d->hwnd_ = hwnd;
            d->log_.push_back(Name(message, wParam, lParam));
        }
        if (d->handler) {
            return d->handler(hwnd, message, wParam, lParam);
        }
        return message == plat::WM_INITDIALOG ? 1
                                              : plat::DefWindowProc(hwnd, message, wParam, lParam);
    }
    // Blocks the calling thread until the dialog has ended and returns its result.
    LResult Run() { return plat::RunModalDialog(&Proc, this); }
    // Returns a copy, so the caller can look at it while the dialog's thread goes on logging.
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(m_);
        return log_;
    }
    Hwnd hwnd() {
        std::lock_guard<std::mutex> lock(m_);
        return hwnd_;
    }

    // Read without the lock, so it must be set before Run and left alone while the dialog runs.
    Handler handler;

  private:
    std::mutex m_;
    std::vector<std::string> log_;
    Hwnd hwnd_ = 0;
};

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unit_.Install();
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 3, 17, 12, 0, 0, 0});
        // Manual reset, so the signal stays when WM_SETFOCUS arrives more than once.
        ready_ = plat::CreateEvent(nullptr, true, false);
    }
    void TearDown() override {
        plat::CloseHandle(ready_);
        // The journal switch and the main window are global to the process and would otherwise
        // carry over into the next test.
        plat::host::JournalOn(false);
        plat::SetMainWindow(0);
    }
    fakes::FakeHeadUnit unit_;
    plat::Handle ready_ = plat::kNullHandle;
};

TEST_F(WindowTest, ModalRunShowsAtFirstIdleGivesTheFocusAndEndsWithTheRealDestroy) {
    // A window that the init handler has shown must not be shown a second time by the loop; one
    // left hidden is shown by the loop itself.
    for (bool shownByInit : {false, true}) {
        SCOPED_TRACE(shownByInit ? "shown by init" : "hidden");
        Dialog d;
        d.handler = [&](Hwnd h, uint32_t msg, WParam w, LParam l) -> LResult {
            switch (msg) {
                case plat::WM_INITDIALOG:
                    // Being the main window is what lets the WM_DESTROY posted below end the loop.
                    plat::SetMainWindow(h);
                    if (shownByInit) {
                        plat::SetWindowPos(h, plat::HWND_BOTTOM, 0, 0, 800, 480,
                                           plat::SWP_NOZORDER);
                        plat::ShowWindow(h, plat::SW_SHOW);
                    }
                    return 1;
                case plat::WM_SETFOCUS:
                    plat::PostMessage(h, plat::WM_USER + 1, 0, 0);
                    return 0;
                case plat::WM_USER + 1:
                    // The main window's destroy ends the loop, after what was
                    // posted before it.
                    plat::PostMessage(h, plat::WM_DESTROY, 0, 0);
                    // Posted after WM_DESTROY and still delivered: the loop ends once the messages
                    // already queued have been handled.
                    plat::PostMessage(h, plat::WM_USER + 2, 0, 0);
                    return 0;
                default:
                    return plat::DefWindowProc(h, msg, w, l);
            }
        };
        EXPECT_EQ(d.Run(), -1);
        // The first DESTROY is the posted message, the last one comes from the real destruction of
        // the window.
        EXPECT_EQ(d.Log(), (std::vector<std::string>{"INITDIALOG", "SETFOCUS", "USER+1", "DESTROY",
                                                     "USER+2", "DESTROY"}));
        EXPECT_EQ(plat::GetMainWindow(), plat::kNullWindow);
        EXPECT_FALSE(plat::IsWindowVisible(d.hwnd()));  // the window is gone
        // The unit sees the placement with its raw numbers, here HWND_BOTTOM as 1 and SWP_NOZORDER
        // as 0x4. The second list holds the single show made by the loop.
        const auto expected = shownByInit
                                  ? std::vector<std::string>{"pos 1 0 0 800 480 0x4", "show 5"}
                                  : std::vector<std::string>{"show 1"};
        EXPECT_EQ(unit_.TakeWindowCalls(), expected);
    }
}

TEST_F(WindowTest, SendFromAnotherThreadReturnsOnlyAfterItsHandlerRan) {
    Dialog d;
    std::thread::id handlerThread;
    // These plain variables are written on the dialog's thread. The test reads them after
    // SendMessage has returned, which happens after the handler has finished.
    bool handled = false;
    std::atomic<bool> peekedSend{false};
    const plat::Handle inPeek = plat::CreateEvent(nullptr, true, false);
    d.handler = [&](Hwnd h, uint32_t msg, WParam w, LParam l) -> LResult {
        switch (msg) {
            case plat::WM_SETFOCUS:
                plat::SetEvent(ready_);
                return 0;
            case plat::WM_USER + 5:
                handlerThread = std::this_thread::get_id();
                handled = true;
                // With the wParam of 1 used below this gives 100, which shows that both the
                // argument and the result cross the threads.
                return 99 + static_cast<LResult>(w);
            case plat::WM_USER + 6: {
                // Inside a handler: a send arriving now runs in PeekMessage.
                plat::SetEvent(inPeek);
                plat::Msg m{};
                // The loop ends when the WM_USER + 7 handler has run nested inside PeekMessage. If
                // PeekMessage did not serve sends, this thread and the sender would wait for each
                // other for ever.
                while (!peekedSend) {
                    plat::PeekMessage(&m, 0, 0, 0, plat::PM_NOREMOVE);
                }
                return 0;
            }
            case plat::WM_USER + 7:
                peekedSend = true;
                return 7;
            case plat::WM_USER + 9:
                plat::EndDialog(h, 5);
                return 0;
            default:
                return msg == plat::WM_INITDIALOG ? 1 : plat::DefWindowProc(h, msg, w, l);
        }
    };
    LResult result = 0;
    std::thread ui([&] { result = d.Run(); });
    // Once the focus message has been handled the window exists and its handle is stored.
    ASSERT_EQ(plat::WaitForSingleObject(ready_, plat::INFINITE), plat::WAIT_OBJECT_0);
    const Hwnd h = d.hwnd();

    EXPECT_EQ(plat::SendMessage(h, plat::WM_USER + 5, 1, 0), 100);
    EXPECT_TRUE(handled);
    EXPECT_NE(handlerThread, std::this_thread::get_id());

    plat::PostMessage(h, plat::WM_USER + 6, 0, 0);
    // The send has to arrive while the handler is looping; sent earlier, it could be served by the
    // ordinary message loop and prove nothing about PeekMessage.
    ASSERT_EQ(plat::WaitForSingleObject(inPeek, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::SendMessage(h, plat::WM_USER + 7, 0, 0), 7);

    plat::PostMessage(h, plat::WM_USER + 9, 0, 0);
    // result is written by the other thread, so it is read after the join. Its 5 is the value
    // given to EndDialog.
    ui.join();
    EXPECT_EQ(result, 5);
    plat::CloseHandle(inPeek);
}

TEST_F(WindowTest, TimerMessagesCoalesceAndAnIdleLoopJumpsTheVirtualClock) {
    Dialog d;
    std::vector<uint64_t> at;
    uint64_t start = 0;
    d.handler = [&](Hwnd h, uint32_t msg, WParam w, LParam l) -> LResult {
        switch (msg) {
            case plat::WM_SETFOCUS:
                start = plat::GetTickCount();
                EXPECT_EQ(plat::SetTimer(h, 7, 100), 7u);
                return 0;
            case plat::WM_TIMER:
                at.push_back(plat::GetTickCount() - start);
                if (at.size() == 1) {
                    // The first message comes at 100 and this sleep moves the clock to 1100.
                    plat::Sleep(1000);  // ten periods missed: one message stands for them
                }
                if (at.size() == 3) {
                    // Killed inside the third message, so the loop has just the posted message
                    // left, which ends the dialog.
                    EXPECT_TRUE(plat::KillTimer(h, 7));
                    plat::PostMessage(h, plat::WM_USER + 1, 0, 0);
                }
                return 0;
            case plat::WM_USER + 1:
                plat::EndDialog(h, 0);
                return 0;
            default:
                return msg == plat::WM_INITDIALOG ? 1 : plat::DefWindowProc(h, msg, w, l);
        }
    };
    d.Run();
    // The second message comes straight after the sleep, at 1100, and the third one period later,
    // at 1200, so the missed periods are not made up for.
    EXPECT_EQ(at, (std::vector<uint64_t>{100, 1100, 1200}));
    // Only the explicit Sleep counts as a pause; the jumps of the idle loop to the next timer are
    // not recorded.
    EXPECT_EQ(plat::host::TakePauses(), std::vector<uint32_t>{1000});
}

TEST_F(WindowTest, PaintComesLastAndADrainEndsWithOnlyAPaintRequestLeft) {
    Dialog d;
    std::vector<std::string> mouse;
    std::vector<std::string> rest;
    d.handler = [&](Hwnd h, uint32_t msg, WParam w, LParam l) -> LResult {
        if (msg == plat::WM_SETFOCUS) {
            plat::SetWindowPos(h, plat::HWND_TOP, 0, 0, 800, 480, plat::SWP_NOZORDER);
            plat::SetTimer(h, 1, 10);
            // Lets the 10 ms timer fall due before the queue is examined.
            plat::Sleep(10);
            plat::PostMessage(h, plat::WM_LBUTTONDOWN, 1, 0x70005);
            plat::PostMessage(h, plat::WM_USER + 3, 0, 0);
            plat::PostMessage(h, plat::WM_LBUTTONUP, 0, 0x70005);
            plat::Msg m{};
            // The range filter takes both mouse messages out from around WM_USER + 3, which stays
            // in the queue for the second loop.
            while (plat::PeekMessage(&m, 0, plat::WM_MOUSEFIRST, plat::WM_MOUSELAST,
                                     plat::PM_REMOVE)) {
                mouse.push_back(Name(m.message, m.wParam, m.lParam));
            }
            // The guard bounds the drain at 20 messages, so a request that came back on each peek
            // would fail the comparison instead of hanging the test.
            for (int guard = 0; guard < 20 && plat::PeekMessage(&m, 0, 0, 0, plat::PM_REMOVE);
                 ++guard) {
                rest.push_back(Name(m.message, m.wParam, m.lParam));
            }
            EXPECT_FALSE(plat::PeekMessage(&m, 0, 0, 0, plat::PM_NOREMOVE));
            plat::EndDialog(h, 0);
            return 0;
        }
        return msg == plat::WM_INITDIALOG ? 1 : plat::DefWindowProc(h, msg, w, l);
    };
    d.Run();
    EXPECT_EQ(mouse, (std::vector<std::string>{"LBUTTONDOWN 1 0x70005", "LBUTTONUP 0 0x70005"}));
    EXPECT_EQ(rest, (std::vector<std::string>{"USER+3", "PAINT", "TIMER 1"}));
}

TEST_F(WindowTest, TapsAndFocusOfTheUnitArePostedToTheMainWindow) {
    Dialog d;
    d.handler = [&](Hwnd h, uint32_t msg, WParam w, LParam l) -> LResult {
        switch (msg) {
            case plat::WM_INITDIALOG:
                // Taps and focus changes of the unit are addressed to the main window, so without
                // this none would reach the dialog.
                plat::SetMainWindow(h);
                return 1;
            case plat::WM_SETFOCUS:
                plat::SetEvent(ready_);
                return 0;
            case plat::WM_USER + 9:
                plat::EndDialog(h, 0);
                return 0;
            default:
                return plat::DefWindowProc(h, msg, w, l);
        }
    };
    std::thread ui([&] { d.Run(); });
    // Makes sure the first SETFOCUS is in the log before the unit's events start, which fixes the
    // order of the expected list.
    ASSERT_EQ(plat::WaitForSingleObject(ready_, plat::INFINITE), plat::WAIT_OBJECT_0);
    // Arrives as lParam 0x70005, that is 7 in the upper half and 5 in the lower. wParam is 1 while
    // the button is down and 0 on release.
    unit_.Touch(5, 7, true);
    unit_.Touch(5, 7, false);
    unit_.Focus(false);
    unit_.Focus(true);
    // Posted last, so the four events of the unit are handled before the dialog ends.
    plat::PostMessage(d.hwnd(), plat::WM_USER + 9, 0, 0);
    ui.join();
    EXPECT_EQ(d.Log(), (std::vector<std::string>{"INITDIALOG", "SETFOCUS", "LBUTTONDOWN 1 0x70005",
                                                 "LBUTTONUP 0 0x70005", "KILLFOCUS", "SETFOCUS",
                                                 "USER+9", "DESTROY"}));
}

TEST_F(WindowTest, PlacementIsKeptHereAndEveryChangeGoesToTheUnit) {
    unit_.SetScreen(1024, 600);
    // Gives FindWindow a window of another program to find; "SipWndClass" is left out, so looking
    // for it returns null.
    unit_.AddTopLevel("HHTaskBar");
    plat::host::JournalOn(true);
    Dialog d;
    d.handler = [&](Hwnd h, uint32_t msg, WParam w, LParam l) -> LResult {
        switch (msg) {
            case plat::WM_SETFOCUS: {
                EXPECT_EQ(plat::GetSystemMetrics(plat::SM_CXSCREEN), 1024);
                EXPECT_EQ(plat::GetSystemMetrics(plat::SM_CYSCREEN), 600);
                EXPECT_TRUE(plat::IsWindowVisible(h));
                plat::SetWindowPos(h, plat::HWND_TOPMOST, 10, 20, 300, 200, plat::SWP_NOZORDER);
                plat::Rect r{};
                plat::GetWindowRect(h, &r);
                // Right and bottom are position plus size: 10 + 300 = 310 and 20 + 200 = 220. The
                // client rectangle has the same size but starts at 0, 0.
                EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
                          (std::vector<int>{10, 20, 310, 220}));
                plat::GetClientRect(h, &r);
                EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
                          (std::vector<int>{0, 0, 300, 200}));
                plat::UpdateWindow(h);  // paints now, inside the call
                EXPECT_EQ(d.Log().back(), "PAINT");
                plat::UpdateWindow(h);  // nothing left to paint
                plat::SetForegroundWindow(h);
                // Returns the window that was active before, and there was none.
                EXPECT_EQ(plat::SetActiveWindow(h), plat::kNullWindow);
                EXPECT_EQ(plat::GetActiveWindow(), h);
                const Hwnd bar = plat::FindWindow("HHTaskBar", nullptr);
                EXPECT_NE(bar, plat::kNullWindow);
                // Looking up the same class twice must give the same handle, so a kept one stays
                // usable.
                EXPECT_EQ(plat::FindWindow("HHTaskBar", nullptr), bar);
                plat::ShowWindow(bar, plat::SW_HIDE);
                EXPECT_EQ(plat::FindWindow("SipWndClass", nullptr), plat::kNullWindow);
                EXPECT_EQ(plat::MessageBox(h, "Orvetta", "open dvr device fail.", plat::MB_OK),
                          plat::IDOK);
                plat::EndDialog(h, 0);
                return 0;
            }
            case plat::WM_PAINT: {
                plat::PaintContext pc{};
                // Painting between BeginPaint and EndPaint settles the request, which is why the
                // second UpdateWindow above brings no further WM_PAINT.
                plat::BeginPaint(h, &pc);
                plat::FillSolidRect(&pc, pc.paint, 0);
                plat::EndPaint(h, &pc);
                return 0;
            }
            default:
                return msg == plat::WM_INITDIALOG ? 1 : plat::DefWindowProc(h, msg, w, l);
        }
    };
    d.Run();
    // Both UpdateWindow calls reach the unit although one of them painted. Calls on this window
    // carry no name, while the one on the task bar starts with its class.
    EXPECT_EQ(unit_.TakeWindowCalls(),
              (std::vector<std::string>{"show 1", "pos -1 10 20 300 200 0x4", "update", "update",
                                        "foreground", "active", "HHTaskBar show 0"}));
    EXPECT_EQ(unit_.TakeBoxes(), std::vector<std::string>{"open dvr device fail.|Orvetta"});
    const auto journal = plat::host::TakeJournal();
    // The rectangle is the full client area of 300 by 200, taken from pc.paint. The entry is
    // searched for because the journal may hold others.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "paint fill 0 0 300 200 0x000000"),
              journal.end());
    const auto log = d.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "PAINT"), 1);
}

}  // namespace
