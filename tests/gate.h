// A gate that holds every task of a stage until it is opened, so that the
// stage keeps its workers busy for as long as a test needs.
#pragma once

#include <condition_variable>
#include <mutex>

namespace testing_support {

struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0;
  bool open = false;

  // Waits until `tasks` tasks are held.
  void AwaitInside(int tasks) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return inside == tasks; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    changed.notify_all();
  }
};

// A task for RunParallel whose context is a Gate.
inline void WaitAtGate(void* context, int) {
  auto* gate = static_cast<Gate*>(context);
  std::unique_lock<std::mutex> hold(gate->lock);
  ++gate->inside;
  gate->changed.notify_all();
  gate->changed.wait(hold, [&] { return gate->open; });
}

}  // namespace testing_support
