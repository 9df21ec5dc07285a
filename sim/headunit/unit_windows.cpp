// The window manager's requests: each program's one window, its place,
// showing and hiding, the focus, and the shell's own top-level windows.
#include "platform/window.h"
#include "sim/headunit/log.h"
#include "sim/headunit/unit.h"
#include "sim/headunit/unit_frames.h"

namespace headunit {

namespace proto = plat::host::proto;

// Any command other than SW_HIDE counts as showing. The body is decoded before anything changes,
// so a bad request leaves the window and the focus as they were.
proto::Frame Unit::OnWindowShow(Request& r) {
    Program& p = r.program;
    int32_t command;
    if (!proto::DecodeI32(r.frame.body, &command)) {
        return Undecodable(r);
    }
    p.hasWindow = true;
    if (command == plat::SW_HIDE) {
        p.window.visible = false;
        // Hiding takes the focus away only from the window that has it; 0 means nobody has it.
        if (focus_ == r.conn) {
            SetFocusLocked(0, r.out);
        }
    } else {
        p.window.visible = true;
        // Every show brings the window to the front, even when it was already visible.
        p.window.raised = nextRaise_++;
        if (!p.window.shownOnce) {
            // The dialog gives itself its first focus: no event.
            p.window.shownOnce = true;
            // The program that loses the focus is still told, provided it is still connected; only
            // the gaining side goes without an event.
            if (focus_ != r.conn && focus_ != 0 && programs_.count(focus_) != 0) {
                r.out->emplace_back(focus_,
                                    EventFrame(proto::Op::kFocusEvent, proto::EncodeFlag(false)));
            }
            focus_ = r.conn;
            NoteFocusLocked("first show of its window");
        } else {
            SetFocusLocked(r.conn, r.out);
        }
    }
    ScreenChanged();
    return Ok(r);
}

proto::Frame Unit::OnWindowPos(Request& r) {
    Program& p = r.program;
    proto::WindowPos m;
    if (!proto::Decode(r.frame.body, &m)) {
        return Undecodable(r);
    }
    p.hasWindow = true;
    Rect& rect = p.window.rect;
    if ((m.flags & plat::SWP_NOMOVE) == 0) {
        rect.x = m.x;
        rect.y = m.y;
    }
    if ((m.flags & plat::SWP_NOSIZE) == 0) {
        // Zero or negative sizes become 0: cx of -5 gives w 0, and GetScreenInputs then skips the
        // window.
        rect.w = m.cx > 0 ? m.cx : 0;
        rect.h = m.cy > 0 ? m.cy : 0;
    }
    // Showing this way neither raises the window nor moves the focus, and shownOnce stays as it
    // is, so a later OnWindowShow can still be the first show.
    if ((m.flags & plat::SWP_SHOWWINDOW) != 0) {
        p.window.visible = true;
    }
    // Tested after the show flag, so a request carrying both ends up hidden.
    if ((m.flags & plat::SWP_HIDEWINDOW) != 0) {
        p.window.visible = false;
        if (focus_ == r.conn) {
            SetFocusLocked(0, r.out);
        }
    }
    ScreenChanged();
    return Ok(r);
}

// The foreground and the active request do the same here: bring the
// window forward with the focus.
proto::Frame Unit::OnWindowForeground(Request& r) {
    if (!proto::DecodeEmpty(r.frame.body)) {
        return Undecodable(r);
    }
    r.program.hasWindow = true;
    // Raised even when the window already has the focus, where SetFocusLocked returns early.
    // Visibility is not touched: a hidden window stays hidden.
    r.program.window.raised = nextRaise_++;
    SetFocusLocked(r.conn, r.out);
    ScreenChanged();
    return Ok(r);
}

proto::Frame Unit::OnWindowUpdate(Request& r) {
    if (!proto::DecodeEmpty(r.frame.body)) {
        return Undecodable(r);
    }
    return Ok(r);
}

proto::Frame Unit::OnFindTopLevel(Request& r) {
    std::string name;
    if (!proto::DecodeString(r.frame.body, &name)) {
        return Undecodable(r);
    }
    // A class the shell does not have is a normal answer with the flag false, not a refusal.
    return Ok(r, proto::EncodeFlag(SameText(name, "HHTaskBar") || SameText(name, "SipWndClass")));
}

proto::Frame Unit::OnShowTopLevel(Request& r) {
    proto::ShowTopLevel m;
    if (!proto::Decode(r.frame.body, &m)) {
        return Undecodable(r);
    }
    const bool show = m.command != plat::SW_HIDE;
    if (SameText(m.className, "HHTaskBar")) {
        taskbarVisible_ = show;
    } else if (SameText(m.className, "SipWndClass")) {
        sipVisible_ = show;
    } else {
        // Refused before ScreenChanged, as nothing on the screen has changed.
        Log("program %d: no top-level window of class %s", r.program.pid, m.className.c_str());
        return Refuse(r, proto::Status::kFailed);
    }
    Log("program %d: %s %s", r.program.pid, m.className.c_str(), show ? "shown" : "hidden");
    ScreenChanged();
    return Ok(r);
}

// Moves the focus and queues the events in out, the loser's first: from 3 to 5, connection 3 gets
// false, then 5 gets true; from 3 to 0, only 3 hears of it. Setting the focus where it already is
// sends nothing.
void Unit::SetFocusLocked(ConnId to, Outbox* out) {
    if (to == focus_) {
        return;
    }
    const ConnId from = focus_;
    focus_ = to;
    NoteFocusLocked("");
    // The old holder may have left programs_ already, and then there is nobody to tell.
    if (from != 0 && programs_.count(from) != 0) {
        out->emplace_back(from, EventFrame(proto::Op::kFocusEvent, proto::EncodeFlag(false)));
    }
    if (to != 0) {
        out->emplace_back(to, EventFrame(proto::Op::kFocusEvent, proto::EncodeFlag(true)));
    }
    changes_->Bump();
}

}  // namespace headunit
