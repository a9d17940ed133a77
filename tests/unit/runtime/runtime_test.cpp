/*
 * Exercises the rt concurrency helpers by running small coroutines and checking how each one
 * ended. Work is started with rt::spawn and judged through the outcome its handle gives, driven to
 * its end by rt::block_on, or run by run_alone on a private single-threaded context where the
 * order of steps matters. Flags shared between a test and a coroutine frame outlive that frame, so
 * a test can tell whether the coroutine was unwound. One-shot channels and atomics put the
 * branches of a race into a known order before the test cancels or aborts. The deadline tests let
 * an io_context or a thread pool fire targets that write their names to a shared log.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// Sets its flag when destroyed: shows that a dropped coroutine unwound.
struct DropFlag {
    // Shared with the test, which reads the flag after the coroutine frame holding this guard is
    // gone.
    std::shared_ptr<std::atomic<bool>> flag;
    // Declaring a destructor suppresses the implicit move, so moving a DropFlag would copy the
    // pointer and the source would set the flag when it died. Build guards in place, as the
    // coroutines below do.
    ~DropFlag() {
        if (flag) *flag = true;
    }
};

std::shared_ptr<std::atomic<bool>> new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The guard lives in the coroutine frame, so the flag is set on a normal end as well as on a drop.
// Callers that want to prove a drop pass an hour, which cannot run out during the test. The body
// starts only when the awaitable is first resumed; until then there is no guard and the flag stays
// false.
awaitable<void> sleep_holding(std::shared_ptr<std::atomic<bool>> dropped, rt::Duration how_long) {
    DropFlag guard{std::move(dropped)};
    co_await rt::sleep(how_long);
}

// As sleep_holding, telling `started` once it runs.
awaitable<void> sleep_holding_after(std::shared_ptr<std::atomic<bool>> dropped, rt::oneshot::Sender<bool> started) {
    DropFlag guard{std::move(dropped)};
    // Sent after the guard exists: whoever receives it knows that any later unwinding will set the
    // flag.
    started.send(true);
    co_await rt::sleep(std::chrono::hours(1));
}

// Runs one coroutine to completion on a private single-threaded context, where
// tasks run strictly in the order they were posted.
template <typename T>
T run_alone(awaitable<T> work) {
    boost::asio::io_context io;
    auto handle = rt::spawn(io.get_executor(), std::move(work));
    // Returns when the context has no work left, so the task should be finished here and the
    // wait() below has nothing to block on. A fault inside the work comes out of get() as an
    // exception.
    io.run();
    EXPECT_TRUE(handle.is_finished());
    return handle.wait().get();
}

// ---- cancellation tokens ----

TEST(CancellationToken, CancelReachesChildrenAndGrandchildrenButNotParents) {
    rt::CancellationToken root;
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();

    // The child goes first, while the root is still live. Cancelling the root first would cancel
    // all four tokens and hide a signal that wrongly travels upwards.
    child.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());
    EXPECT_FALSE(sibling.is_cancelled());

    root.cancel();
    EXPECT_TRUE(sibling.is_cancelled());
    EXPECT_TRUE(root.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, CopiesShareOneToken) {
    rt::CancellationToken token;
    rt::CancellationToken copy = token;
    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
}

TEST(CancellationToken, CancelledWakesWaitersFromAnotherThread) {
    rt::CancellationToken root;
    auto child = root.child();
    // The task may reach its wait before or after the other thread cancels; both orders have to
    // end in a normal return.
    auto waiting = rt::spawn(child.cancelled());
    std::thread canceller([root] { root.cancel(); });
    auto outcome = waiting.wait();
    canceller.join();
    EXPECT_TRUE(outcome.returned());
}

TEST(CancellationToken, WaitOnTemporaryTokenStaysValid) {
    rt::CancellationToken root;
    // The child token is a temporary that dies at the end of this statement, while the task goes
    // on waiting. The awaitable therefore has to keep alive whatever it needs of the token.
    auto waiting = rt::spawn(root.child().cancelled());
    root.cancel();
    EXPECT_TRUE(waiting.wait().returned());
}

TEST(CancellationToken, OnCancelRunsOnceInlineWhenCancelledAndNeverOnceWithdrawn) {
    rt::CancellationToken root;
    auto child = root.child();
    // Atomic because the callback runs on the thread that cancels, not on the one that reads the
    // count.
    std::atomic<int> ran{0}, withdrawn_ran{0};
    // The returned registration has to be held in a variable: its destruction withdraws the
    // callback, which is what the inner block relies on.
    auto kept = child.on_cancel([&] { ++ran; });
    {
        auto withdrawn = child.on_cancel([&] { ++withdrawn_ran; });
    }
    std::thread([root] { root.cancel(); }).join();
    // A second cancel, now directly on the child that the root has already reached, must not run
    // the callback again: the count stays at 1.
    child.cancel();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(withdrawn_ran, 0);
    // Already cancelled: the callback runs at once, on this thread.
    bool inline_ran = false;
    auto late = child.on_cancel([&] { inline_ran = true; });
    EXPECT_TRUE(inline_ran);
}

// ---- notifier ----

TEST(Notifier, WaiterArmedBeforeTheSignalIsWokenEvenIfItSleepsLater) {
    rt::Notifier notifier;
    // Arming registers interest before any sleep. A caller arms, checks its condition and only
    // then waits, so a signal that falls in between is kept in the waiter.
    auto waiter = notifier.arm();
    notifier.notify_waiters();  // between the "check" and the sleep
    EXPECT_TRUE(waiter.notified());
    rt::block_on([](rt::Notifier::Waiter w) -> awaitable<void> { co_await w.wait(); }(std::move(waiter)));
}

TEST(Notifier, SignalWithoutWaitersIsLost) {
    rt::Notifier notifier;
    // Nobody is armed, and the notifier does not store the signal: the waiter armed next starts
    // unnotified and sees only the second call.
    notifier.notify_waiters();
    auto waiter = notifier.arm();
    EXPECT_FALSE(waiter.notified());
    notifier.notify_waiters();
    EXPECT_TRUE(waiter.notified());
}

TEST(Notifier, WakesEveryArmedWaiterAcrossThreads) {
    rt::Notifier notifier;
    std::vector<rt::TaskHandle<void>> sleepers;
    std::vector<rt::Notifier::Waiter> waiters;
    // All eight are armed on this thread before the signaller starts. The signal therefore counts
    // for each of them, even for a coroutine that has not yet reached its wait.
    for (int i = 0; i < 8; ++i) waiters.push_back(notifier.arm());
    for (auto& waiter : waiters) {
        // State goes in as a parameter, not as a capture. Parameters are moved into the coroutine
        // frame, while captures stay in the lambda object, which is destroyed at the end of this
        // statement, before the task is done with them.
        sleepers.push_back(
            rt::spawn([](rt::Notifier::Waiter w) -> awaitable<void> { co_await w.wait(); }(std::move(waiter))));
    }
    std::thread signaller([&] { notifier.notify_waiters(); });
    signaller.join();
    for (auto& sleeper : sleepers) EXPECT_TRUE(sleeper.wait().returned());
}

TEST(Notifier, DroppedWaiterLeavesNoTrace) {
    rt::Notifier notifier;
    { auto waiter = notifier.arm(); }
    // The waiter armed just above was destroyed without waiting. The signal has to pass over it
    // and still reach this one.
    auto kept = notifier.arm();
    notifier.notify_waiters();
    EXPECT_TRUE(kept.notified());
}

// ---- one-shot channels ----

TEST(Oneshot, DeliversTheValue) {
    auto [sender, receiver] = rt::oneshot::channel<std::string>();
    auto receiving = rt::spawn(receiver.recv());
    // send() returns the value it could not deliver, so an empty result means that the receiver
    // got it.
    std::thread([s = std::move(sender)]() mutable { EXPECT_FALSE(s.send("reply").has_value()); }).join();
    EXPECT_EQ(receiving.wait().get(), std::optional<std::string>("reply"));
}

TEST(Oneshot, DroppedSenderIsToldApartFromAValue) {
    // The value type is itself optional, so recv() yields two layers. An empty outer layer means
    // closed without a value; a full outer layer around an empty inner one means that nullopt was
    // sent.
    auto [sender, receiver] = rt::oneshot::channel<std::optional<int>>();
    auto receiving = rt::spawn(receiver.recv());
    { auto gone = std::move(sender); }
    std::optional<std::optional<int>> got = receiving.wait().get();
    EXPECT_FALSE(got.has_value()) << "closed, not a value";

    // A sent empty optional is a value.
    auto [sender2, receiver2] = rt::oneshot::channel<std::optional<int>>();
    sender2.send(std::nullopt);
    auto got2 = rt::block_on(receiver2.recv());
    ASSERT_TRUE(got2.has_value());
    EXPECT_FALSE(got2->has_value());
}

TEST(Oneshot, SendToClosedOrDroppedReceiverGivesTheValueBack) {
    auto [sender, receiver] = rt::oneshot::channel<int>();
    EXPECT_FALSE(sender.is_closed());
    receiver.close();
    EXPECT_TRUE(sender.is_closed());
    // The refused value comes back to the caller, here the 7, so it is not lost with the channel.
    EXPECT_EQ(sender.send(7), std::optional<int>(7));

    auto [sender2, receiver2] = rt::oneshot::channel<int>();
    { auto gone = std::move(receiver2); }
    EXPECT_EQ(sender2.send(8), std::optional<int>(8));
}

TEST(Oneshot, ATimedOutWaitLeavesTheValueForTheNextReceive) {
    auto [sender, receiver] = rt::oneshot::channel<int>();
    // Only the wait is given up at the deadline. The receiver still belongs to the test and the
    // channel stays open, so the 5 sent afterwards is there for the second recv().
    auto first = rt::block_on(rt::timeout(1ms, receiver.recv()));
    EXPECT_FALSE(first.has_value());
    sender.send(5);
    EXPECT_EQ(rt::block_on(receiver.recv()), std::optional<int>(5));
}

// ---- fair lock ----

TEST(FairLock, GrantsInRequestOrder) {
    std::vector<int> order = run_alone([]() -> awaitable<std::vector<int>> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto lock = std::make_shared<rt::FairLock>();
        auto order = std::make_shared<std::vector<int>>();
        // Held by the test's own coroutine, so the six tasks spawned below have to queue instead
        // of getting the lock at once.
        auto held = co_await lock->lock();
        std::vector<rt::TaskHandle<void>> waiters;
        for (int i = 0; i < 6; ++i) {
            waiters.push_back(rt::spawn(
                executor,
                [](std::shared_ptr<rt::FairLock> l, std::shared_ptr<std::vector<int>> o, int i) -> awaitable<void> {
                    auto guard = co_await l->lock();
                    o->push_back(i);
                    // Yield while holding it: nobody may overtake meanwhile.
                    co_await rt::sleep(0ms);
                }(lock, order, i)));
        }
        co_await rt::sleep(1ms);  // every waiter is queued by now (one thread, post order)
        EXPECT_FALSE(lock->try_lock().has_value());
        // Starts the chain: task 0 gets the lock, and the end of each guard passes it to the next
        // in the queue. The expected order is thus the order of spawning, 0 to 5.
        held.unlock();
        for (auto& waiter : waiters) co_await waiter.join();
        co_return *order;
    }());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(FairLock, AnAbandonedWaiterLeavesTheQueue) {
    std::vector<int> order = run_alone([]() -> awaitable<std::vector<int>> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto lock = std::make_shared<rt::FairLock>();
        auto order = std::make_shared<std::vector<int>>();
        auto held = co_await lock->lock();
        auto take = [](std::shared_ptr<rt::FairLock> l, std::shared_ptr<std::vector<int>> o, int i) -> awaitable<void> {
            auto guard = co_await l->lock();
            o->push_back(i);
        };
        auto first = rt::spawn(executor, take(lock, order, 1));
        auto second = rt::spawn(executor, take(lock, order, 2));
        co_await rt::sleep(1ms);
        // The aborted task is at the head of the queue. Joining it before the unlock makes sure
        // that it has left, so the lock must go straight to task 2 and not to a waiter that no
        // longer exists.
        first.abort();
        co_await first.join();
        held.unlock();
        co_await second.join();
        // The lock is free again afterwards.
        EXPECT_TRUE(lock->try_lock().has_value());
        co_return *order;
    }());
    EXPECT_EQ(order, (std::vector<int>{2}));
}

TEST(FairLock, ExcludesAcrossThreads) {
    rt::FairLock lock;
    // Plain ints suffice because they are touched only under the lock. Without exclusion a second
    // task would raise the count during the sleep, and the maximum would exceed 1.
    int inside = 0;
    int max_inside = 0;
    std::vector<rt::TaskHandle<void>> tasks;
    for (int i = 0; i < 16; ++i) {
        tasks.push_back(rt::spawn([](rt::FairLock& l, int& in, int& max) -> awaitable<void> {
            for (int k = 0; k < 20; ++k) {
                auto guard = co_await l.lock();
                ++in;
                max = std::max(max, in);
                co_await rt::sleep(0ms);
                --in;
            }
        }(lock, inside, max_inside)));
    }
    // The tasks hold references to the lock and to both counters on this stack frame, so all of
    // them must have ended before the test returns.
    for (auto& task : tasks) EXPECT_TRUE(task.wait().returned());
    EXPECT_EQ(max_inside, 1);
}

TEST(OnePermit, OnlyOneHolderAtATime) {
    rt::OnePermit permit;
    auto first = permit.try_acquire();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(permit.try_acquire().has_value());
    // Destroying the permit inside the optional gives it back, and the next try_acquire()
    // succeeds.
    first.reset();
    EXPECT_TRUE(permit.try_acquire().has_value());
}

// ---- tasks ----

TEST(TaskHandle, CompletesForEveryOutcome) {
    auto value = rt::spawn([]() -> awaitable<int> { co_return 42; }());
    auto fault = rt::spawn([]() -> awaitable<int> {
        // The unreachable co_return below is needed: it makes the lambda a coroutine. Without it
        // the exception would be thrown by the call itself, before rt::spawn had a task to store
        // it in.
        throw std::runtime_error("broken");
        co_return 0;
    }());
    auto value_outcome = value.wait();
    EXPECT_TRUE(value_outcome.returned());
    EXPECT_EQ(std::move(value_outcome).get(), 42);
    auto fault_outcome = fault.wait();
    EXPECT_TRUE(fault_outcome.failed());
    EXPECT_THROW(std::move(fault_outcome).get(), std::runtime_error);
}

TEST(TaskHandle, AbortCompletesTheHandleAndRunsDestructors) {
    auto dropped = new_flag();
    auto task = rt::spawn(sleep_holding(dropped, 1h));
    EXPECT_FALSE(task.is_finished());
    task.abort();
    auto outcome = task.wait();
    EXPECT_TRUE(outcome.aborted());
    // Read without polling, so the handle may complete only after the coroutine frame has been
    // destroyed.
    EXPECT_TRUE(*dropped);
    EXPECT_THROW(std::move(outcome).get(), rt::TaskAborted);
}

TEST(TaskHandle, AbortReachesAWaitInsideAnyFacility) {
    // A task stuck in each kind of wait; every abort must end it.
    rt::Notifier notifier;
    rt::FairLock lock;
    // The test keeps the lock so that the second task below gets stuck in its queue.
    auto held = rt::block_on(lock.lock());
    // The sender stays alive here on purpose. Dropping it would close the channel, and recv()
    // would then return by itself and the task would not end as aborted.
    auto [sender, receiver] = rt::oneshot::channel<int>();
    rt::CancellationToken never;
    std::vector<rt::TaskHandle<void>> tasks;
    tasks.push_back(rt::spawn([](rt::Notifier& n) -> awaitable<void> { co_await n.arm().wait(); }(notifier)));
    tasks.push_back(rt::spawn([](rt::FairLock& l) -> awaitable<void> { auto g = co_await l.lock(); }(lock)));
    tasks.push_back(
        rt::spawn([](rt::oneshot::Receiver<int> r) -> awaitable<void> { co_await r.recv(); }(std::move(receiver))));
    tasks.push_back(rt::spawn(never.cancelled()));
    tasks.push_back(rt::spawn([](rt::CancellationToken c) -> awaitable<void> {
        co_await rt::select_random(c.cancelled(), rt::sleep(1h));
    }(never)));
    for (auto& task : tasks) task.abort();
    // Also keeps the notifier and the lock valid, since two of the tasks use them by reference.
    for (auto& task : tasks) EXPECT_TRUE(task.wait().aborted());
    held.unlock();
    EXPECT_TRUE(lock.try_lock().has_value()) << "the aborted waiter gave up its place";
}

TEST(TaskHandle, AbortAfterTheEndKeepsTheResult) {
    auto task = rt::spawn([]() -> awaitable<int> { co_return 1; }());
    while (!task.is_finished()) std::this_thread::yield();
    // Reached only after is_finished() has turned true, so the abort is certain to come too late
    // and the stored 1 must survive it.
    task.abort();
    EXPECT_EQ(task.wait().get(), 1);
}

TEST(TaskHandle, JoinForReportsWhetherTheTaskEnded) {
    bool ended = rt::block_on([]() -> awaitable<bool> {
        auto dropped = new_flag();
        auto slow = rt::spawn(sleep_holding(dropped, 1h));
        // Running out of time ends only this wait. The task itself sleeps on, which is why it is
        // aborted explicitly afterwards.
        bool slow_ended = co_await slow.join_for(5ms);
        EXPECT_FALSE(slow_ended);
        slow.abort();
        auto outcome = co_await slow.join();
        EXPECT_TRUE(outcome.aborted());
        EXPECT_TRUE(*dropped);
        auto quick = rt::spawn([]() -> awaitable<void> { co_return; }());
        // The hour is an upper limit: the call returns as soon as the task ends.
        co_return co_await quick.join_for(1h);
    }());
    EXPECT_TRUE(ended);
}

TEST(Runtime, SpawnBlockingRunsOffTheIoThreads) {
    // The callable runs where the blocking work runs, so its answer tells about that thread and
    // not about the test's.
    auto task = rt::spawn_blocking([] { return rt::shared_runtime().in_runtime_thread(); });
    EXPECT_FALSE(task.wait().get());
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto failing = rt::spawn_blocking([]() -> int { throw std::logic_error("no"); });
    EXPECT_TRUE(failing.wait().failed());
}

TEST(Runtime, BlockOnRethrows) {
    EXPECT_THROW(rt::block_on([]() -> awaitable<void> {
                     throw std::invalid_argument("bad");
                     co_return;
                 }()),
                 std::invalid_argument);
}

// ---- task sets ----

TEST(TaskSet, ReleasingTheSetAbortsItsMembers) {
    // Declared outside the block so that the flags outlive the set whose destruction they are to
    // witness.
    std::vector<std::shared_ptr<std::atomic<bool>>> flags;
    std::vector<rt::TaskHandle<void>> watchers;
    {
        rt::TaskSet set;
        for (int i = 0; i < 4; ++i) {
            flags.push_back(new_flag());
            set.spawn(sleep_holding(flags.back(), 1h));
        }
        EXPECT_EQ(set.size(), 4u);
    }
    // Aborted members unwind on their own; wait for the evidence.
    for (auto& flag : flags) {
        while (!*flag) std::this_thread::sleep_for(1ms);
    }
    SUCCEED();
}

TEST(TaskSet, CollectsFinishedMembersAndIsEmptyAfterwards) {
    rt::block_on([]() -> awaitable<void> {
        rt::TaskSet set;
        // The collecting loop below depends on this answer: it ends when the set is empty, and
        // would hang if an empty set waited for a new member.
        EXPECT_FALSE((co_await set.next_finished()).has_value()) << "empty set answers at once";
        set.spawn([]() -> awaitable<void> { co_return; }());
        set.spawn([]() -> awaitable<void> {
            throw std::runtime_error("member fault");
            co_return;
        }());
        int returned = 0;
        int failed = 0;
        // Each outcome handed out leaves the set, so the loop makes two rounds and the third call
        // ends it. The members may finish in either order, so the outcomes are counted, with each
        // bool adding 0 or 1.
        while (auto outcome = co_await set.next_finished()) {
            returned += outcome->returned();
            failed += outcome->failed();
        }
        EXPECT_EQ(returned, 1);
        EXPECT_EQ(failed, 1);
        EXPECT_TRUE(set.empty());
    }());
}

TEST(TaskSet, NextFinishedWaitsForALaterMember) {
    rt::block_on([]() -> awaitable<void> {
        rt::TaskSet set;
        auto [sender, receiver] = rt::oneshot::channel<int>();
        // The member stays unfinished until the sender fires, so next_finished() has to wait
        // instead of finding a result ready.
        set.spawn([](rt::oneshot::Receiver<int> r) -> awaitable<void> { co_await r.recv(); }(std::move(receiver)));
        auto waiting = rt::spawn(set.next_finished());
        EXPECT_FALSE(co_await waiting.join_for(2ms));
        sender.send(1);
        auto outcome = co_await waiting.join();
        EXPECT_TRUE(outcome.returned());
        // Two layers again: the first check says that the waiting task produced a value, the
        // second that this value holds a member's outcome and is not the empty-set answer.
        EXPECT_TRUE(outcome.value && outcome.value->has_value());
    }());
}

// ---- select and timeout ----

TEST(SelectRandom, EveryBranchWinsSometimesWhenAllAreReady) {
    std::vector<int> wins(3, 0);
    rt::block_on([](std::vector<int>& wins) -> awaitable<void> {
        auto ready = []() -> awaitable<int> { co_return 0; };
        // With an even pick, a given branch misses all 200 trials with a chance of (2/3)^200,
        // about 6e-36, so a zero count means a biased choice and not bad luck.
        for (int trial = 0; trial < 200; ++trial) {
            auto winner = co_await rt::select_random(ready(), ready(), ready());
            // index() is the position of the winning branch in the argument list, from 0 to 2.
            ++wins[winner.index()];
        }
    }(wins));
    for (int i = 0; i < 3; ++i) EXPECT_GT(wins[i], 0) << "branch " << i << " never won";
}

TEST(SelectRandom, TheLoserIsDroppedBeforeTheWinnerIsReturned) {
    auto dropped = new_flag();
    // The quick branch finishes once the slow one has begun.
    auto [started, slow_began] = rt::oneshot::channel<bool>();
    auto winner = rt::block_on(rt::select_random(
        [](rt::oneshot::Receiver<bool> began) -> awaitable<std::string> {
            co_await began.recv();
            co_return "quick";
        }(std::move(slow_began)),
        sleep_holding_after(dropped, std::move(started))));
    ASSERT_EQ(winner.index(), 0u);
    EXPECT_EQ(std::get<0>(winner), "quick");
    // Checked straight after block_on with no polling: the losing branch must be fully unwound by
    // the time the result is handed over.
    EXPECT_TRUE(*dropped);
}

TEST(SelectRandom, AFailingBranchFailsTheWait) {
    auto dropped = new_flag();
    auto [started, slow_began] = rt::oneshot::channel<bool>();
    // An exception ends the race just as a value does: the other branch is dropped first, then the
    // exception reaches the caller.
    EXPECT_THROW(rt::block_on(rt::select_random(
                     [](rt::oneshot::Receiver<bool> began) -> awaitable<void> {
                         co_await began.recv();
                         throw std::runtime_error("branch");
                     }(std::move(slow_began)),
                     sleep_holding_after(dropped, std::move(started)))),
                 std::runtime_error);
    EXPECT_TRUE(*dropped);
}

TEST(SelectRandom, AbortingTheWaiterDropsEveryBranch) {
    auto first = new_flag();
    auto second = new_flag();
    auto [started1, began1] = rt::oneshot::channel<bool>();
    auto [started2, began2] = rt::oneshot::channel<bool>();
    auto task = rt::spawn(rt::select_random(sleep_holding_after(first, std::move(started1)),
                                            sleep_holding_after(second, std::move(started2))));
    // Both signals are awaited before the abort, so both guards exist and both flags must be set
    // by the unwinding.
    rt::block_on(began1.recv());
    rt::block_on(began2.recv());
    task.abort();
    EXPECT_TRUE(task.wait().aborted());
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
}

// An async operation that ignores cancellation: completes when opened.
struct Gate {
    // Guards resume and open: wait() and release() are called from different threads.
    std::mutex mutex;
    std::function<void()> resume;
    // Remembers a release that came before the wait, which then completes at once. Use a gate for
    // one wait and one release, as resume is not cleared after it has run.
    bool open = false;

    template <typename Token>
    auto wait(Token&& token) {
        // The signature void() carries no error code, and no cancellation slot is connected to the
        // handler, so a cancel request cannot end this operation early.
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                // Tracked work tells the handler's context that something is still pending while
                // the handler is parked here, so the context does not run out of work meanwhile.
                auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                boost::asio::execution::outstanding_work.tracked);
                // The handler may be movable only, while std::function requires a copyable
                // callable; sharing a pointer to it satisfies both.
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                std::lock_guard hold(mutex);
                // Posted and not called directly: release() runs on another thread and holds the
                // mutex, while the handler has to continue on its own executor.
                resume = [work, shared] { boost::asio::post(work, [shared] { std::move (*shared)(); }); };
                if (open) resume();
            },
            token);
    }
    void release() {
        std::lock_guard hold(mutex);
        open = true;
        if (resume) resume();
    }
};

TEST(SelectRandom, ALoserBusyInAnUncancellableWaitStopsAtItsNextWait) {
    Gate gate;
    rt::Notifier never;
    auto dropped = new_flag();
    auto [in_gate, loser_in_gate] = rt::oneshot::channel<bool>();
    std::atomic<bool> winner_done{false};
    // Opens the gate only after the winner is done. Until then the loser sits in a wait that the
    // cancellation cannot interrupt, so the select has to remember the cancellation until the
    // loser's next wait.
    std::thread opener([&] {
        while (!winner_done) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);  // the cancellation has reached the loser by now
        gate.release();
    });
    auto winner = rt::block_on(rt::select_random(
        [](rt::oneshot::Receiver<bool> r, std::atomic<bool>& done) -> awaitable<int> {
            co_await r.recv();
            done = true;
            co_return 1;
        }(std::move(loser_in_gate), winner_done),
        [](Gate& g, rt::Notifier& n, std::shared_ptr<std::atomic<bool>> flag,
           rt::oneshot::Sender<bool> told) -> awaitable<void> {
            DropFlag guard{std::move(flag)};
            told.send(true);
            co_await g.wait(boost::asio::use_awaitable);
            co_await n.arm().wait();  // would wait forever if the cancellation were lost
        }(gate, never, dropped, std::move(in_gate))));
    // The opener uses the gate and the atomic by reference, so it is joined while both still
    // exist.
    opener.join();
    EXPECT_EQ(winner.index(), 0u);
    EXPECT_TRUE(*dropped);
}

TEST(Timeout, GivesTheValueOrNothing) {
    auto quick = rt::block_on(rt::timeout(1h, []() -> awaitable<int> { co_return 3; }()));
    EXPECT_EQ(quick, std::optional<int>(3));

    auto dropped = new_flag();
    // Work without a result gives a plain bool, true if it ended in time; work with a result gives
    // an optional.
    bool finished = rt::block_on(rt::timeout(1ms, sleep_holding(dropped, 1h)));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(*dropped) << "the work was dropped at the deadline";
}

// ---- deadline lists ----

// The order bounds passed in.
struct PassLog {
    // Targets of a thread pool's context may pass on several threads at once.
    std::mutex mutex;
    std::vector<std::string> passed;
};

struct NamedTarget final : rt::DeadlineTarget {
    NamedTarget(std::shared_ptr<PassLog> log, std::string name, std::function<void()> then = {})
        : log(std::move(log)), name(std::move(name)), then(std::move(then)) {}
    void deadline_passed() override {
        {
            std::lock_guard hold(log->mutex);
            log->passed.push_back(name);
        }
        // Called after the log's lock is released, so a callback can take other locks or clear a
        // bound without holding up other targets.
        if (then) then();
    }
    std::shared_ptr<PassLog> log;
    std::string name;
    std::function<void()> then;
};

TEST(Deadlines, BoundsPassInDeadlineOrderAndClearedOnesNever) {
    // The timer first waits for "late", an hour away; "early" comes later but
    // is due first (and clears "late" when it passes, so the run ends only if
    // the earlier bound was waited for), and the bound due after it is
    // cleared while the timer waits.
    struct Step {
        const char* name;
        std::chrono::milliseconds after;
        bool cleared;
    };
    const std::vector<Step> steps = {
        {"late", std::chrono::hours(1), false}, {"early", 20ms, false},
        {"cleared-next", 40ms, true},           {"middle", 80ms, false},
        {"cleared-last", 400ms, true},
    };
    boost::asio::io_context io;
    auto log = std::make_shared<PassLog>();
    // Sized in advance: the callback below refers to bounds[0] while the remaining bounds are
    // still being assigned.
    std::vector<rt::Deadline> bounds(steps.size());
    // Before the bounds are set: each one's time counts from its own setting.
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::function<void()> then;
        // Index 1 is "early" and index 0 is "late". Without this clear, run() would stay for the
        // full hour.
        if (i == 1) then = [&bounds] { bounds[0].clear(); };
        bounds[i] = rt::deadline_after(io.get_executor(), steps[i].after,
                                       std::make_shared<NamedTarget>(log, steps[i].name, then));
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The context is not running yet, so nothing has passed at this point, however slow the
        // setup was.
        if (steps[i].cleared) bounds[i].clear();
    }
    io.run();  // returns once nothing is left to wait for
    EXPECT_EQ(log->passed, (std::vector<std::string>{"early", "middle"}));
    // "middle" is the last bound to pass and is set after start, so at least its 80 ms must have
    // gone by.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms) << "no bound passes before its time";
}

TEST(Deadlines, ABoundPassesWhenItsTimerWokeForAClearedOne) {
    boost::asio::io_context io;
    auto log = std::make_shared<PassLog>();
    // The timer is armed for the first bound, which is cleared: the wake-up
    // for nothing must still arm for the second.
    auto first = rt::deadline_after(io.get_executor(), 10ms, std::make_shared<NamedTarget>(log, "first"));
    auto second = rt::deadline_after(io.get_executor(), 60ms, std::make_shared<NamedTarget>(log, "second"));
    first.clear();
    io.run();
    EXPECT_EQ(log->passed, (std::vector<std::string>{"second"}));
}

TEST(Deadlines, SetAndClearedFromManyThreadsAtOnce) {
    // Bounds of a thread pool's context, set and cleared from several threads
    // while earlier ones pass: every kept bound passes once, no cleared one does.
    boost::asio::thread_pool pool(4);
    auto log = std::make_shared<PassLog>();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    // Even values of i are kept: 100 of 200 in each thread, 400 in all. The callback that brings
    // this to zero reports the end.
    std::atomic<int> kept_left{kThreads * kPerThread / 2};
    auto [all_passed, passed] = rt::oneshot::channel<bool>();
    auto done = std::make_shared<std::optional<rt::oneshot::Sender<bool>>>(std::move(all_passed));
    std::mutex done_mutex;
    std::vector<std::thread> setters;
    // One inner vector per setter thread, so each appends to its own without a lock.
    std::vector<std::vector<rt::Deadline>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        setters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const bool keep = i % 2 == 0;
                // keep is copied because it belongs to one loop round and the callback runs later.
                // The rest is referenced and belongs to the test, which outlasts the callbacks by
                // joining the pool.
                auto then = [&, keep] {
                    if (keep && --kept_left == 0) {
                        std::lock_guard hold(done_mutex);
                        if (*done) (*done)->send(true);
                        done->reset();
                    }
                };
                // Delays cycle from 1 to 7 ms, so a later bound is often due before one already
                // set, and early bounds pass while others are still being added.
                auto bound = rt::deadline_after(pool.get_executor(), std::chrono::milliseconds(1 + i % 7),
                                                std::make_shared<NamedTarget>(log, keep ? "kept" : "cleared", then));
                if (keep) {
                    kept[t].push_back(std::move(bound));
                } else {
                    bound.clear();
                }
            }
        });
    }
    for (auto& setter : setters) setter.join();
    EXPECT_EQ(rt::block_on(passed.recv()), std::optional<bool>(true));
    // Waits until the pool's threads are done, so no callback can add to the log or touch the
    // test's locals afterwards.
    pool.join();
    std::lock_guard hold(log->mutex);
    EXPECT_EQ(log->passed.size(), static_cast<std::size_t>(kThreads * kPerThread / 2));
    EXPECT_EQ(std::count(log->passed.begin(), log->passed.end(), "cleared"), 0);
}

TEST(Deadlines, AContextGoneWithBoundsPendingReleasesThemAndClearingAfterIsSafe) {
    auto log = std::make_shared<PassLog>();
    auto target = std::make_shared<NamedTarget>(log, "never");
    // Declared outside the block so that it outlives the context and can be cleared after the
    // context is gone.
    rt::Deadline bound;
    {
        boost::asio::io_context io;
        bound = rt::deadline_after(io.get_executor(), 1h, target);
    }
    // A count of 1 is the test's own pointer. The bound was released without passing, as the empty
    // log confirms.
    EXPECT_EQ(target.use_count(), 1) << "the list let go of its target";
    bound.clear();
    EXPECT_TRUE(log->passed.empty());
}

}  // namespace
