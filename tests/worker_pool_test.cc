// The worker pool's queue of tasks: order, promotion, the gate, threads.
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
  NamedTask(char task_name, uint64_t task_order, std::string* task_log)
      : name(task_name), log(task_log) {
    order = task_order;
    run = [](PoolTask* task) {
      auto* self = static_cast<NamedTask*>(task);
      self->log->push_back(self->name);
    };
  }
  char name;
  std::string* log;
};

// Links tasks into a chain in the given order.
void push_all(TaskQueue& queue, std::vector<NamedTask*> tasks) {
  for (size_t i = 0; i + 1 < tasks.size(); ++i) tasks[i]->next = tasks[i + 1];
  queue.push_chain(tasks.front(), tasks.back(), tasks.size());
}

void drain(TaskQueue& queue) {
  while (queue.help_once()) {
  }
}

// The first order of the n-th range.
constexpr uint64_t range(uint64_t n) { return n << (64 - TaskQueue::kBucketBits); }

// A pool without threads runs nothing by itself, so the order is exact:
// the lowest range first, and within a range the newest push first, a
// chain in its own order.
TEST(PoolQueue, LowestRangeFirstNewestFirstWithinARange) {
  WorkerPool pool(0);
  ASSERT_EQ(pool.thread_count(), 0u);
  std::string log;
  NamedTask a('a', range(4), &log), b('b', range(1), &log), c('c', range(7), &log),
      d('d', range(2), &log), e('e', range(5), &log), f('f', range(3), &log),
      g('g', range(6), &log);
  push_all(*pool.tasks(), {&a, &c});
  push_all(*pool.tasks(), {&b, &d});
  push_all(*pool.tasks(), {&f, &e, &g});
  ASSERT_TRUE(pool.tasks()->help_once());
  push_all(*pool.tasks(), {&b});  // a task can be queued again once it ran
  drain(*pool.tasks());
  EXPECT_EQ(log, "bbdfaegc");

  log.clear();
  NamedTask p('p', range(9) + 1, &log), q('q', range(9) + 2, &log), r('r', range(9) + 3, &log),
      s('s', range(9) + 4, &log), t('t', range(10), &log);
  push_all(*pool.tasks(), {&p, &q});
  push_all(*pool.tasks(), {&r, &s, &t});  // one chain over two ranges
  drain(*pool.tasks());
  EXPECT_EQ(log, "rspqt");
}

// A task pushed to run last goes behind what its range holds, and stays
// behind what is pushed in front later; the range's end stays right when
// its last task leaves it out of turn.
TEST(PoolQueue, PushedLastRunsAfterItsRange) {
  WorkerPool pool(0);
  std::string log;
  NamedTask a('a', range(5), &log), b('b', range(5), &log), x('x', range(5), &log),
      y('y', range(5) + 7, &log), z('z', range(5), &log), w('w', range(5), &log),
      m('m', range(6), &log), n('n', range(6), &log), e('e', range(4), &log);
  pool.tasks()->push_last(&x);  // into an empty range
  push_all(*pool.tasks(), {&a, &b});
  pool.tasks()->push_last(&y);
  pool.tasks()->push_last(&z);
  EXPECT_TRUE(pool.tasks()->promote(&z));  // the range's last leaves it
  pool.tasks()->push_last(&w);
  pool.tasks()->push_last(&m);
  push_all(*pool.tasks(), {&n});
  pool.tasks()->push_last(&e);
  drain(*pool.tasks());
  EXPECT_EQ(log, "zeabxywnm");
}

TEST(PoolQueue, PromotedTaskRunsNextWhateverIsPushedAfter) {
  WorkerPool pool(0);
  std::string log;
  NamedTask a('a', range(1), &log), b('b', range(2), &log), c('c', range(3), &log),
      d('d', range(4), &log), e('e', range(0), &log), f('f', range(0), &log);
  push_all(*pool.tasks(), {&a, &b, &c, &d});
  EXPECT_TRUE(pool.tasks()->promote(&c));  // from the middle
  EXPECT_TRUE(pool.tasks()->promote(&d));  // c goes back in line
  EXPECT_TRUE(pool.tasks()->promote(&d));  // already next
  push_all(*pool.tasks(), {&e, &f});       // ordered first, yet runs after d
  ASSERT_TRUE(pool.tasks()->help_once());
  EXPECT_EQ(log, "d");
  EXPECT_FALSE(pool.tasks()->promote(&d));  // taken
  EXPECT_TRUE(pool.tasks()->promote(&c));
  drain(*pool.tasks());
  EXPECT_EQ(log, "dcefab");
  EXPECT_FALSE(pool.tasks()->promote(&a));
  EXPECT_FALSE(pool.tasks()->help_once());
}

// Threads that find no work watch for some while processors are to spare,
// and nobody wakes a watcher: a task pushed while they watch, just after
// they stop and sleep, or long after, is run all the same, whoever pushes.
// A lost one hangs the test.
TEST(PoolQueue, WatchingThreadsMissNoTask) {
  for (const size_t processors : {size_t{1}, size_t{64}}) {
    SCOPED_TRACE(processors);
    WorkerPool pool(4, processors);
    ASSERT_EQ(pool.thread_count(), 4u);
    struct CountingTask : PoolTask {
      std::atomic<int> runs{0};
    };
    const auto count = [](PoolTask* t) { static_cast<CountingTask*>(t)->runs.fetch_add(1); };
    for (const auto pause :
         {std::chrono::microseconds(0), std::chrono::microseconds(5), std::chrono::microseconds(40),
          std::chrono::microseconds(300), std::chrono::microseconds(3000)}) {
      SCOPED_TRACE(pause.count());
      for (int round = 0; round < 20; ++round) {
        // Every thread busy at once, so that all of them run out of work
        // together and, with processors to spare, all watch.
        CountingTask busy[4];
        for (CountingTask& task : busy) {
          task.run = [](PoolTask* t) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            static_cast<CountingTask*>(t)->runs.fetch_add(1);
          };
        }
        for (int i = 0; i < 3; ++i) busy[i].next = &busy[i + 1];
        pool.tasks()->push_chain(&busy[0], &busy[3], 4);
        for (const CountingTask& task : busy) {
          while (task.runs.load() == 0) std::this_thread::yield();
        }
        std::this_thread::sleep_for(pause);
        CountingTask task;
        task.run = count;
        pool.tasks()->push_chain(&task, &task, 1);
        while (task.runs.load() == 0) std::this_thread::yield();
        EXPECT_EQ(task.runs.load(), 1);
      }
    }
  }
}

// The gate, on a pool of one thread: what lies past the frontier's range
// waits while the backlog is over the limit; what comes before it or
// shares its range, a promoted task, and anyone helping go through.
TEST(PoolGate, HoldsOnlyWhatLiesPastTheFrontier) {
  WorkerPool pool(1);
  ASSERT_EQ(pool.thread_count(), 1u);
  // Freed only once every task has run; a failure leaks them instead.
  auto* gate = new TaskGate(10);
  gate->add(11);
  gate->finished(range(5));
  struct CountingTask : PoolTask {
    std::atomic<int>* runs;
  };
  auto* runs = new std::atomic<int>[4] {};
  auto* tasks = new CountingTask[4];
  const uint64_t orders[4] = {range(2), range(5) + 7, range(6), range(7)};
  for (int i = 0; i < 4; ++i) {
    tasks[i].order = orders[i];
    tasks[i].gate = gate;
    tasks[i].runs = &runs[i];
    tasks[i].run = [](PoolTask* t) { static_cast<CountingTask*>(t)->runs->fetch_add(1); };
    pool.tasks()->push_chain(&tasks[i], &tasks[i], 1);
  }
  const auto wait_until = [](const std::atomic<int>& count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return count.load() == 1;
  };
  ASSERT_TRUE(wait_until(runs[0]));  // before the frontier
  ASSERT_TRUE(wait_until(runs[1]));  // past it, but in its range
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs[2].load() + runs[3].load(), 0);  // past its range

  EXPECT_TRUE(pool.tasks()->promote(&tasks[3]));
  ASSERT_TRUE(wait_until(runs[3]));
  EXPECT_EQ(runs[2].load(), 0);

  gate->take_off(6);
  pool.tasks()->wake_all();
  ASSERT_TRUE(wait_until(runs[2]));
  delete[] tasks;
  delete[] runs;
  delete gate;
}

// The gate holds while the backlog is past its limit, each time it gets
// there, and never once the consumer has taken it back.
TEST(PoolGate, HoldsEachTimeTheBacklogIsPastTheLimit) {
  TaskGate gate(10);
  PoolTask past;
  past.order = range(9);
  EXPECT_FALSE(gate.holds(past));
  gate.add(10);
  EXPECT_FALSE(gate.holds(past));  // at the limit
  gate.add(1);
  EXPECT_TRUE(gate.holds(past));
  EXPECT_EQ(gate.take_off(1), 10);
  EXPECT_FALSE(gate.holds(past));
  gate.add(5);
  EXPECT_TRUE(gate.holds(past));  // past it again
  EXPECT_EQ(gate.take_off(15), 0);
  EXPECT_FALSE(gate.holds(past));
}

TEST(PoolGate, OpenedOrHelpedPassesWhateverTheBacklog) {
  TaskGate gate(0);
  gate.add(1);
  PoolTask past;
  past.order = range(9);
  EXPECT_TRUE(gate.holds(past));
  gate.finished(range(9) - 1);
  EXPECT_TRUE(gate.holds(past));
  gate.finished(range(9) + 5);
  EXPECT_FALSE(gate.holds(past));
  gate.finished(range(3));  // the frontier never moves back
  EXPECT_FALSE(gate.holds(past));
  past.order = range(10);
  EXPECT_TRUE(gate.holds(past));
  gate.opened = true;
  EXPECT_FALSE(gate.holds(past));

  gate.opened = false;
  WorkerPool pool(0);
  std::string log;
  NamedTask held('h', range(10), &log);
  held.gate = &gate;
  push_all(*pool.tasks(), {&held});
  drain(*pool.tasks());
  EXPECT_EQ(log, "h");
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

// Every index once, whether the pool has threads or the caller does it
// all, and only then does the call return.
TEST(PoolThreads, RunInParallelRunsEachIndexOnce) {
  for (const size_t threads : {size_t{0}, size_t{1}, size_t{4}}) {
    SCOPED_TRACE(threads);
    const WorkerPool pool(threads);
    for (const size_t count : {size_t{0}, size_t{1}, size_t{37}}) {
      std::vector<std::atomic<int>> runs(count);
      run_in_parallel(pool, count, [&](size_t i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        runs[i].fetch_add(1);
      });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }
  }
}

TEST(PoolThreads, AtMostTheLimit) {
  const WorkerPool pool(WorkerPool::kMaxThreads + 100);
  EXPECT_EQ(pool.thread_count(), WorkerPool::kMaxThreads);
}

}  // namespace
}  // namespace tipwell
