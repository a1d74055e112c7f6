/*
 * Runs the agreed heart-beats on a thread of its own. The constructor halves the send interval,
 * widens the receive interval through AllowedSilence, stamps the adapter's activity and starts
 * Run. Run sleeps under FLock until a beat or the silence check is due, and the destructor sets
 * FStop under that lock and wakes it. For example, Send and Receive of 10000 ms give a beat after
 * 5000 ms without a write, and the broker is taken as lost after 20000 + 5000 = 25000 ms of
 * silence.
 */
#include "stomp/VQStompHeartBeat.h"

#include <algorithm>
#include <string>

namespace vq {

TVQStompHeartBeat::TVQStompHeartBeat(IStompCommAdapter& Adapter, TInterval Send, TInterval Receive, TBeat Beat,
                                     TSilence Silence)
    : FAdapter(Adapter),
      FBeatAfter(Send / 2),
      FAllowedSilence(Receive.count() > 0 ? AllowedSilence(Receive) : TInterval::zero()),
      FBeat(std::move(Beat)),
      FSilence(std::move(Silence)) {
  // Stamped before the thread starts, so its first pass measures both intervals from now.
  FAdapter.TrackActivity();
  FThread = std::thread([this] { Run(); });
}

TVQStompHeartBeat::~TVQStompHeartBeat() {
  {
    std::lock_guard Guard(FLock);
    FStop = true;
  }
  FWake.notify_all();
  // A thread joining itself would throw, so a destructor run from Beat or Silence detaches
  // instead.
  if (FThread.get_id() == std::this_thread::get_id())
    FThread.detach();
  else
    FThread.join();
}

// Each pass either acts or sleeps until the earlier of the two things due.
void TVQStompHeartBeat::Run() {
  std::unique_lock Guard(FLock);
  while (!FStop) {
    const auto Now = TClock::now();
    auto Next = TClock::time_point::max();
    if (FBeatAfter.count() > 0) {
      const auto Due = FAdapter.LastWritten() + FBeatAfter;
      if (Now >= Due) {
        // The lock is released around the beat, so a slow write does not hold off the destructor's
        // FStop; the loop then goes round again, as LastWritten has moved.
        Guard.unlock();
        if (!FBeat()) return;
        Guard.lock();
        continue;
      }
      Next = Due;
    }
    if (FAllowedSilence.count() > 0) {
      const auto Silent = FAdapter.LastReceived() + FAllowedSilence;
      if (Now >= Silent) {
        Guard.unlock();
        // Bytes may wait unread: counting them tells whether the broker spoke.
        FAdapter.Connected();
        // Bytes counted by Connected may have moved LastReceived, so the silence is checked again
        // against a fresh clock before giving up.
        if (FAdapter.LastReceived() + FAllowedSilence > TClock::now()) {
          Guard.lock();
          continue;
        }
        const auto Heard = std::chrono::duration_cast<TInterval>(Now - FAdapter.LastReceived());
        FSilence(EIdTimeout("The broker sent nothing for " + std::to_string(Heard.count()) +
                            " ms, more than twice its heart-beat interval: the connection is taken as lost"));
        return;
      }
      Next = std::min(Next, Silent);
    }
    // With both intervals 0, Next stays at the maximum and only FStop ends the wait.
    FWake.wait_until(Guard, Next, [this] { return FStop; });
  }
}

}  // namespace vq
