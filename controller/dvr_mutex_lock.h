// Holds "__DVR_MUTEX__" for a scope. The mutex is recursive, so a holder may
// take it again (the main menu's Return hides the page from inside a
// release). A null handle (no bring-up yet) locks nothing.
#pragma once

#include "platform/handle.h"
#include "platform/sync.h"

class DvrMutexLock {
  public:
    explicit DvrMutexLock(plat::Handle mutex) : mutex_(mutex) {
        (void)plat::WaitForSingleObject(mutex_, plat::INFINITE);
    }
    ~DvrMutexLock() { (void)plat::ReleaseMutex(mutex_); }
    DvrMutexLock(const DvrMutexLock&) = delete;
    DvrMutexLock& operator=(const DvrMutexLock&) = delete;

  private:
    plat::Handle mutex_;
};
