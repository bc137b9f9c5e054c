// The task thread runs calls posted from under a lock after the poster has
// let go of it, in order; once closed it takes no call, and it drops what has
// not started when it is destroyed.
#include "task_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace printer_app {
namespace {

TEST(TaskThread, RunsPostedCallsInOrderOnItsOwnThreadOnceTheLockIsFree) {
  TaskThread tasks;
  std::shared_mutex lock;  // stands for a lock PAPPL holds around a callback
  std::vector<int> order;
  std::thread::id ranOn;
  {
    std::unique_lock held(lock);
    for (int i = 0; i < 5; ++i) {
      // A call that needs the lock: posting must not wait for it.
      tasks.Post([&, i] {
        std::unique_lock again(lock);
        order.push_back(i);
        ranOn = std::this_thread::get_id();
      });
    }
    EXPECT_TRUE(order.empty());
  }
  tasks.Drain();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

// The server's end closes the thread and then drains it while other threads
// may still post. A poster that has decided to post and is overtaken by the
// close (held here between the two on a latch) is refused: no call is queued
// behind a drain that has returned, and every call taken before the close
// has run when the drain returns.
TEST(TaskThread, ACloseBetweenDecidingToPostAndPostingRefusesTheCall) {
  TaskThread tasks;
  std::latch running(1), closed(1);
  std::vector<std::string> ran;  // the task thread's until Drain returns
  bool postedByRunningCall = true, postedByOtherThread = true;
  ASSERT_TRUE(tasks.Post([&] {
    running.count_down();
    closed.wait();
    ran.push_back("running at the close");
    postedByRunningCall = tasks.Post([&] { ran.push_back("posted by the running call"); });
  }));
  ASSERT_TRUE(tasks.Post([&] { ran.push_back("queued at the close"); }));
  std::thread poster([&] {
    closed.wait();
    postedByOtherThread = tasks.Post([&] { ran.push_back("posted by another thread"); });
  });
  running.wait();
  tasks.Close();
  closed.count_down();
  poster.join();
  tasks.Drain();
  EXPECT_FALSE(postedByRunningCall);
  EXPECT_FALSE(postedByOtherThread);
  EXPECT_FALSE(tasks.Post([&] { ran.push_back("posted after the drain"); }));
  EXPECT_EQ(ran, (std::vector<std::string>{"running at the close", "queued at the close"}));
}

TEST(TaskThread, DestructionDropsCallsNotStarted) {
  std::atomic<bool> started{false}, destroying{false}, release{false};
  std::atomic<int> ran{0};
  const pid_t mainThread = gettid();
  // Lets the running call end once destruction has asked the thread to stop:
  // the destroying thread then sleeps in a futex, joining it (asking to stop
  // never sleeps while no call waits for work).
  std::jthread releaser([&] {
    EXPECT_TRUE(WaitUntil(
        [&] {
          if (!destroying) return false;
          const std::optional<BlockedCall> call = BlockedIn(mainThread);
          return call && call->number == SYS_futex;
        },
        "the destructor joins the thread"));
    release = true;
  });
  {
    TaskThread tasks;
    tasks.Post([&] {
      started = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    });
    tasks.Post([&] { ran += 10; });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    destroying = true;
  }
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace printer_app
