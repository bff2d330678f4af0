// The engine's background threads: one per lane, started with the first job
// of its lane, running the lane's jobs one after another. The scans and the
// tempo detections run at a low priority, so that the decks' workers and
// the window go first; the copies of songs into memory, and the going over
// of a deck's decoder to its song's changed file, at the normal one: each
// is short (a fraction of a second for the largest song held), and a deck
// waits for it (until a copy has run, another program's change to the
// song's file reaches the deck; on a busy machine, a low priority held a
// copy up for seconds). A going over has a lane of its own: it may wait
// for another program to finish writing the file.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>

#include "engine/EngineCore.h"
#include "engine/decode/Common.h"

namespace engine::core {

namespace {

constexpr int kBackgroundNice = 10;

class BackgroundLane {
 public:
  explicit BackgroundLane(int nice) : nice_(nice) {}

  void Run(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(m_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    wake_.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(m_);
    idle_.wait(lock, [this] { return stopped_ || (jobs_.empty() && !busy_); });
  }

  void Stop(bool join) {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopped_ = true;
      jobs_.clear();
      wake_.notify_all();
      idle_.notify_all();
    }
    if (!thread_.joinable()) return;
    if (join)
      thread_.join();
    else
      thread_.detach();
  }

 private:
  void Loop() {
    if (nice_ != 0) {
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_);
    } else {
      // Its fair share of the processor, but no cutting in on the thread
      // that woke it (the caller that hands over a song) when it wakes.
      const sched_param none{};
      sched_setscheduler(0, SCHED_BATCH, &none);
    }
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      if (stopped_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A job that fails leaves its result unset; the lane goes on.
      }
      job = nullptr;
      lock.lock();
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
  bool busy_ = false;
  bool stopped_ = false;
  const int nice_;
};

// Made once and never destroyed: a scan left running at the end of the
// process may still come back to its lane.
BackgroundLane& LaneOf(Lane lane) {
  static auto* scan = new BackgroundLane(kBackgroundNice);
  static auto* bpm = new BackgroundLane(kBackgroundNice);
  static auto* hold = new BackgroundLane(0);
  static auto* switchOver = new BackgroundLane(0);
  switch (lane) {
    case Lane::kScan: return *scan;
    case Lane::kBpm: return *bpm;
    case Lane::kHold: return *hold;
    case Lane::kSwitch: break;
  }
  return *switchOver;
}

}  // namespace

void RunInBackground(Lane lane, std::function<void()> job) { LaneOf(lane).Run(std::move(job)); }

void WaitForBackground() {
  LaneOf(Lane::kSwitch).Wait();
  LaneOf(Lane::kHold).Wait();
  LaneOf(Lane::kScan).Wait();
  LaneOf(Lane::kBpm).Wait();
}

void StopBackground() {
  LaneOf(Lane::kBpm).Stop(true);
  LaneOf(Lane::kScan).Stop(false);
  LaneOf(Lane::kHold).Stop(false);
  LaneOf(Lane::kSwitch).Stop(false);
}

}  // namespace engine::core

namespace engine::decode {

void RunDecoderJob(std::function<void()> job) { core::RunInBackground(core::Lane::kSwitch, std::move(job)); }

}  // namespace engine::decode

namespace engine {

void WaitForBackgroundWork() { core::WaitForBackground(); }

}  // namespace engine
