/*
 * Tests the queues, and the timers, watches, tasks and published values used with them. A manual
 * queue runs its work only when the test advances or settles it, so order can be checked exactly;
 * the thread queue is tested against the real clock. Handles end what they stand for when they are
 * dropped, and many of the tests turn on when that happens.
 */
#include "base/queue.h"

#include <gmock/gmock.h>

#include "base/files.h"
#include "base/signal.h"
#include "support/manual_queue.h"
#include "support/waiting.h"

namespace wendrel {
namespace {

using testing::ElementsAre;

TEST(Queue, TimersFireInOrderUnlessDropped) {
    const auto queue = std::make_shared<test::ManualQueue>();
    std::string log;
    Timer dropped = queue->after(2.5s, [&] { log += 'x'; });
    const Timer late = queue->after(2.2s, [&] {
        log += 'l';
        dropped.reset();
    });
    Timer ticks;
    ticks = queue->every(1s, [&] {
        log += 't';
        if (log.size() == 5) ticks.reset();
    });
    queue->post([&] { log += 'p'; });
    EXPECT_EQ(log, "");
    // The posted work runs first, then ticks at 1 s and 2 s. At 2.2 s the late timer drops the one
    // due at 2.5 s, and the tick at 3 s makes five letters and ends itself.
    queue->advance(10s);
    EXPECT_EQ(log, "pttlt");
}

TEST(Queue, AReplacedWatchKeepsWorking) {
    const auto queue = std::make_shared<test::ManualQueue>();
    const Pipe pipe = makePipe();
    int seen = 0;
    Watch watch = queue->watch(pipe.readEnd.get(), Readiness::readable, [] { ADD_FAILURE(); });
    // The new watch is made before the assignment drops the old one, and both are on the same
    // descriptor, so dropping the old must not take the new along. The byte is never read, so the
    // pipe stays readable and the callback comes again.
    watch = queue->watch(pipe.readEnd.get(), Readiness::readable, [&] {
        if (++seen == 2) watch.reset();
    });
    writeAll(pipe.writeEnd.get(), asBytes("x"));
    queue->settle();
    EXPECT_EQ(seen, 2);
}

TEST(ThreadQueue, PerformsKeepsTimeAndFinishesPostedWork) {
    QueuePtr queue = makeThreadQueue("app.wendrel.test");
    EXPECT_FALSE(queue->isCurrent());
    // The inner call is made on the queue's own thread, so it must run at once; waiting its turn
    // would block for ever.
    EXPECT_TRUE(queue->perform([&] { return queue->perform([&] { return queue->isCurrent(); }); }));
    EXPECT_THROW(queue->perform([] { throw CancellationError(); }), CancellationError);

    std::atomic<int> ticks = 0;
    const Timer far = queue->after(1h, [] { ADD_FAILURE(); });
    const Timer near = queue->every(1ms, [&] { ++ticks; });
    EXPECT_TRUE(test::waitUntil([&] { return ticks > 3; }));

    int done = 0;
    for (int i = 0; i < 1000; ++i) queue->post([&] { ++done; });
    // Dropping the queue waits for its posted work, so a plain int can be read afterwards, while
    // the ticks, read as the thread runs, have to be atomic.
    queue.reset();
    EXPECT_EQ(done, 1000);
}

Task<int> doubled(Promise<int> promise) {
    co_await sleepFor(1s);
    co_return 2 * co_await promise;
}

Task<> collect(Promise<int> promise, std::vector<int>* into) {
    // Adds -1 whenever the coroutine's frame goes, by finishing or by being cancelled.
    const Handle cleanUp([into] { into->push_back(-1); });
    into->push_back(co_await doubled(promise));
}

TEST(Task, ContinuesOnItsQueueOrIsDestroyedWithItsScope) {
    const auto queue = std::make_shared<test::ManualQueue>();
    const Promise<int> promise;
    std::vector<int> finished, cancelled;
    TaskScope kept(queue), ended(queue);
    kept.spawn(collect(promise, &finished));
    ended.spawn(collect(promise, &cancelled));
    queue->advance(1s);

    std::thread([&] { promise.resolve(21); }).join();
    EXPECT_FALSE(promise.resolve(0));
    // The promise is resolved by now, but its tasks continue only when the queue runs, so this one
    // is destroyed before it can add 42.
    ended.cancel();
    queue->settle();
    EXPECT_THAT(finished, ElementsAre(42, -1));
    EXPECT_THAT(cancelled, ElementsAre(-1));
    EXPECT_TRUE(kept.idle());
}

Task<int> one() {
    co_return 1;
}

Task<> countThenEndScope(std::unique_ptr<TaskScope>* scope, int* count) {
    // Each awaited task ends without waiting. Were each to resume its caller in a nested call,
    // this many would exhaust the stack.
    for (int i = 0; i < 200'000; ++i) *count += co_await one();
    // This cancels the coroutine that is running. It must not continue past the next wait, where
    // the count would be cleared.
    scope->reset();
    co_await sleepFor(0s);
    *count = 0;
}

TEST(Task, MayLoopWithoutWaitingAndEndItsOwnScope) {
    const auto queue = std::make_shared<test::ManualQueue>();
    auto scope = std::make_unique<TaskScope>(queue);
    int count = 0;
    scope->spawn(countThenEndScope(&scope, &count));
    queue->advance(1s);
    EXPECT_EQ(count, 200'000);
}

TEST(Task, ErrorsCrossQueues) {
    const auto queue = std::make_shared<test::ManualQueue>();
    const QueuePtr worker = makeThreadQueue("app.wendrel.test");
    const Promise<int> failing = runOn(*worker, []() -> int { throw UrlError(UrlError::Code::timedOut); });
    const Promise<int> result;
    TaskScope scope(queue);
    scope.spawn(fulfil(result, doubled(failing)));
    queue->advance(1s);
    EXPECT_THROW(test::await(*queue, result), UrlError);
}

TEST(Published, TellsOfChangesOnly) {
    Signal<> any;
    Published<int> value(any, 1);
    std::vector<int> seen;
    Subscription own = value.subscribe([&](int now) { seen.push_back(now); });
    const Subscription group = any.subscribe([&] { seen.push_back(0); });
    value = 1;
    value = 2;
    own.reset();
    value = 3;
    // Setting 1 again tells nobody. 2 reaches both subscribers, and 3 only the group, which adds
    // 0.
    EXPECT_THAT(seen, ElementsAre(2, 0, 0));
}

}  // namespace
}  // namespace wendrel
