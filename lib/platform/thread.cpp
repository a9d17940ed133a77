/*
 * Runs a function to completion on a new thread with a chosen stack size while the caller waits.
 * The job record carries the name and body in and any exception text out, and the outcome
 * separates a thread that could not be created from a body that threw.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <exception>

#include "platform/os_error.hpp"

namespace platform {

namespace {

// Lives on the caller's stack, along with the body it points to; the join keeps both alive until
// the thread is done.
struct ThreadJob {
    const char* name;
    const std::function<void()>* body;
    bool threw = false;
    std::string what;
};

void* thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    pthread_setname_np(pthread_self(), job->name);
    // An exception escaping a thread's entry function would terminate the process, so it is
    // carried back as text.
    try {
        (*job->body)();
    } catch (const std::exception& e) {
        job->threw = true;
        job->what = e.what();
    } catch (...) {
        job->threw = true;
        job->what = "unknown exception";
    }
    return nullptr;
}

}  // namespace

ThreadOutcome run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body) {
    ThreadOutcome outcome;
    ThreadJob job{name, &body};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A size below the system minimum fails here and is reported as not_created.
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        outcome.kind = ThreadOutcome::Kind::not_created;
        outcome.error = os_error_text(rc);
        return outcome;
    }
    pthread_join(thread, nullptr);
    if (job.threw) {
        outcome.kind = ThreadOutcome::Kind::ended_abnormally;
        outcome.error = job.what;
    }
    return outcome;
}

}  // namespace platform
