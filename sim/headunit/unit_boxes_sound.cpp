// Message boxes (answered later, through the API) and sound.
#include "sim/headunit/log.h"
#include "sim/headunit/unit.h"

namespace headunit {

namespace proto = plat::host::proto;

namespace {
constexpr uint32_t kWaveSpeakerMessage = 521;
}  // namespace

// The request is not answered here. The box keeps the connection and the frame id, the two things
// AnswerMessageBox needs to address the reply later. Boxes queue up in order of arrival.
proto::Frame Unit::OnMessageBox(Request& r) {
    proto::MessageBoxRequest m;
    if (!proto::Decode(r.frame.body, &m)) {
        return Undecodable(r);
    }
    Log("program %d: message box \"%s\" | \"%s\"", r.program.pid, m.caption.c_str(),
        m.text.c_str());
    boxes_.push_back(MessageBox{r.conn, r.frame.id, m.text, m.caption, m.type});
    // The empty frame returned below is not the reply; this flag marks the request as still open.
    r.deferred = true;
    changes_->Bump();
    return Frame{};
}

proto::Frame Unit::OnPlaySound(Request& r) {
    proto::PlaySoundRequest m;
    if (!proto::Decode(r.frame.body, &m)) {
        return Undecodable(r);
    }
    ++clicks_;
    lastSound_ = m.path;
    changes_->Bump();
    return Ok(r);
}

proto::Frame Unit::OnWaveMessage(Request& r) {
    proto::WaveMessage m;
    if (!proto::Decode(r.frame.body, &m)) {
        return Undecodable(r);
    }
    // Other wave messages change nothing here but get the same Ok reply, whose payload is a 32-bit
    // zero.
    if (m.message == kWaveSpeakerMessage) {
        speaker_ = m.param1 != 0;
        Log("speaker %s", speaker_ ? "on" : "off");
        changes_->Bump();
    }
    proto::Writer w;
    w.U32(0);
    return Ok(r, w.bytes());
}

// Answers the oldest open box. The button is passed on as given, without a check against the box's
// type.
bool Unit::AnswerMessageBox(int button, std::string* error) {
    // The reply is collected under mutex_ and delivered after the lock is released, so delivery
    // never holds up the rest of the unit.
    Outbox out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (boxes_.empty()) {
            *error = "no message box is open";
            return false;
        }
        MessageBox box = boxes_.front();
        boxes_.pop_front();
        Log("message box \"%s\" answered with %d", box.caption.c_str(), button);
        out.emplace_back(box.conn,
                         proto::MakeReply(static_cast<uint16_t>(proto::Op::kMessageBox), box.id,
                                          proto::Status::kOk, proto::EncodeI32(button)));
        changes_->Bump();
    }
    Deliver(&out);
    return true;
}

}  // namespace headunit
