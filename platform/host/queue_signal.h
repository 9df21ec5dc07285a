// The signal of a message queue's handle: raised while a record waits,
// lowered when the queue is empty. What a wait on the handle watches is the
// backend's: an eventfd on Linux (Waitable() the descriptor), a manual-reset
// event on Win32 (Waitable() its handle value, which the handle table
// duplicates as the queue's handle).
#pragma once

namespace plat::host {

class QueueSignal {
  public:
    QueueSignal();
    ~QueueSignal();
    QueueSignal(const QueueSignal&) = delete;
    QueueSignal& operator=(const QueueSignal&) = delete;

    bool Ok() const { return waitable_ >= 0; }
    void Raise();
    void Lower();
    int Waitable() const { return waitable_; }

  private:
    int waitable_ = -1;
};

}  // namespace plat::host
