/*
 * Checks that a body run on its own thread gets the requested stack and name, and that an
 * exception it throws comes back as an outcome.
 */
#include "app/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace app {
namespace {

TEST(RunOnOwnThread, RunsWithTheAskedStackAndName) {
    std::size_t stack = 0;
    char name[16] = {};
    auto outcome = run_on_own_thread("app-context", kContextThreadStack, [&] {
        // These calls describe the calling thread, so they must run inside the body.
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    EXPECT_EQ(outcome.kind, ThreadOutcome::Kind::finished);
    EXPECT_GE(stack, kContextThreadStack);
    EXPECT_STREQ(name, "app-context");
    // 8 * 1024 * 1024 bytes, that is 8 MiB.
    EXPECT_EQ(kContextThreadStack, 8388608u);
}

TEST(RunOnOwnThread, AThrowingBodyEndsAbnormally) {
    // An exception leaving a std::thread would end the whole process.
    auto outcome = run_on_own_thread("app-context", kContextThreadStack, [] { throw std::runtime_error("bad"); });
    EXPECT_EQ(outcome.kind, ThreadOutcome::Kind::ended_abnormally);
    EXPECT_EQ(outcome.error, "bad");
}

}  // namespace
}  // namespace app
