// The worker pool's stack of tasks: order, promotion, threads.
#include "worker_pool.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

// A task that notes its name when it runs.
struct NamedTask : PoolTask {
  NamedTask(char task_name, std::string* task_log) : name(task_name), log(task_log) {
    run = [](PoolTask* task) {
      auto* self = static_cast<NamedTask*>(task);
      self->log->push_back(self->name);
    };
  }
  char name;
  std::string* log;
};

// Links tasks into a chain in the given order.
void push_all(TaskStack& stack, std::vector<NamedTask*> tasks) {
  for (size_t i = 0; i + 1 < tasks.size(); ++i) tasks[i]->next = tasks[i + 1];
  stack.push_chain(tasks.front(), tasks.back(), tasks.size());
}

void drain(TaskStack& stack) {
  while (stack.help_once()) {
  }
}

// A pool without threads runs nothing by itself, so the order is exact.
TEST(PoolStack, NewestChainFirstEachInItsOrder) {
  WorkerPool pool(0);
  ASSERT_EQ(pool.thread_count(), 0u);
  std::string log;
  NamedTask a('a', &log), b('b', &log), c('c', &log), d('d', &log), e('e', &log);
  push_all(*pool.tasks(), {&a, &b, &c});
  push_all(*pool.tasks(), {&d, &e});
  drain(*pool.tasks());
  EXPECT_EQ(log, "deabc");
}

TEST(PoolStack, PromotedTaskRunsNextWhateverIsPushedAfter) {
  WorkerPool pool(0);
  std::string log;
  NamedTask a('a', &log), b('b', &log), c('c', &log), d('d', &log), e('e', &log), f('f', &log);
  push_all(*pool.tasks(), {&a, &b, &c, &d});
  EXPECT_TRUE(pool.tasks()->promote(&c));  // from the middle
  EXPECT_TRUE(pool.tasks()->promote(&d));  // from the bottom; c goes back on top
  EXPECT_TRUE(pool.tasks()->promote(&d));  // already next
  push_all(*pool.tasks(), {&e, &f});       // lands on top, yet runs after d
  ASSERT_TRUE(pool.tasks()->help_once());
  EXPECT_EQ(log, "d");
  EXPECT_FALSE(pool.tasks()->promote(&d));  // taken
  EXPECT_TRUE(pool.tasks()->promote(&a));   // the bottom of the stack
  drain(*pool.tasks());
  EXPECT_EQ(log, "daefcb");
  EXPECT_FALSE(pool.tasks()->promote(&a));
  EXPECT_FALSE(pool.tasks()->help_once());
}

TEST(PoolThreads, RunEveryTaskPushedFromAnyThread) {
  WorkerPool pool(4);
  ASSERT_EQ(pool.thread_count(), 4u);
  struct CountingTask : PoolTask {
    std::atomic<size_t>* done;
  };
  constexpr size_t kTasks = 2000;
  // Freed only once every task has run; a failure leaks them instead.
  auto* done_count = new std::atomic<size_t>(0);
  auto* task_store = new std::vector<CountingTask>(kTasks);
  std::atomic<size_t>& done = *done_count;
  std::vector<CountingTask>& tasks = *task_store;
  for (CountingTask& task : tasks) {
    task.done = &done;
    task.run = [](PoolTask* t) {
      static_cast<CountingTask*>(t)->done->fetch_add(1, std::memory_order_release);
    };
  }
  // Pushed in chains of 10 by two threads at once.
  const auto push_range = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i += 10) {
      for (size_t j = i; j < i + 9; ++j) tasks[j].next = &tasks[j + 1];
      pool.tasks()->push_chain(&tasks[i], &tasks[i + 9], 10);
    }
  };
  std::thread other(push_range, 0, kTasks / 2);
  push_range(kTasks / 2, kTasks);
  other.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.load(std::memory_order_acquire) < kTasks &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(done.load(), kTasks);
  delete task_store;
  delete done_count;
}

TEST(PoolThreads, AtMostTheLimit) {
  const WorkerPool pool(WorkerPool::kMaxThreads + 100);
  EXPECT_EQ(pool.thread_count(), WorkerPool::kMaxThreads);
}

}  // namespace
}  // namespace tipwell
