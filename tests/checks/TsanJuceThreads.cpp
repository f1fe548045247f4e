// Lets ThreadSanitizer see when a framework thread has ended.
//
// The framework is compiled without instrumentation, and it tells its callers
// that a thread has ended only through a std::atomic inside juce::Thread: the
// thread stores null into its handle as its last act, isThreadRunning() loads
// it, and the thread itself is detached. ThreadSanitizer sees neither the
// atomic nor a join, so everything a caller does once a thread has ended, such
// as the page reading the worker's result in threadComplete() or deleting the
// worker, is reported as a race with what the thread did before it ended.
//
// Linked into the ThreadSanitizer app tests with -Wl,--wrap for the calls
// below, this keeps the framework's threads joinable and joins a thread as soon
// as one of the framework's ways of asking reports it ended. A join is an order
// ThreadSanitizer understands, and it is the same order the atomic gives.
// Only the framework's own calls across its modules and the project's calls
// are wrapped; juce_core's calls to itself are not, nor is anything it does not
// reach through those.

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

#include <pthread.h>

extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern "C" int __real_pthread_detach(pthread_t);
extern "C" bool __real__ZNK4juce6Thread15isThreadRunningEv(const juce::Thread*);
extern "C" bool __real__ZNK4juce6Thread19waitForThreadToExitEi(const juce::Thread*, int);
extern "C" bool __real__ZN4juce6Thread10stopThreadEi(juce::Thread*, int);

namespace
{
// Threads created through a wrapped call, until they are detached, and the
// native thread of each framework thread object that has not been joined.
// Joining under the lock lets a second caller that finds the thread ended
// wait for the first caller's join, so it is ordered after the thread too.
// Never destroyed: the framework stops threads from static destructors.
std::mutex& registryLock = *new std::mutex;
std::map<pthread_t, const void*>& created = *new std::map<pthread_t, const void*>;
std::map<const void*, pthread_t>& unjoined = *new std::map<const void*, pthread_t>;

void joinIfEnded(const juce::Thread* thread)
{
    if (__real__ZNK4juce6Thread15isThreadRunningEv(thread))
        return;
    const std::scoped_lock scoped(registryLock);
    if (const auto found = unjoined.find(thread); found != unjoined.end())
    {
        pthread_join(found->second, nullptr);
        unjoined.erase(found);
    }
}
} // namespace

extern "C" int __wrap_pthread_create(pthread_t* handle, const pthread_attr_t* attributes,
                                     void* (*entry)(void*), void* argument)
{
    const int result = __real_pthread_create(handle, attributes, entry, argument);
    if (result == 0)
    {
        const std::scoped_lock scoped(registryLock);
        created[*handle] = argument;
    }
    return result;
}

// The framework detaches each thread it creates right away, passing the
// thread object as the argument; such a thread stays joinable here.
extern "C" int __wrap_pthread_detach(pthread_t handle)
{
    const std::scoped_lock scoped(registryLock);
    const auto found = created.find(handle);
    if (found == created.end())
        return __real_pthread_detach(handle);
    const auto* thread = found->second;
    created.erase(found);
    // An object reused for a new thread: its earlier thread has ended.
    if (const auto earlier = unjoined.find(thread); earlier != unjoined.end())
        pthread_join(earlier->second, nullptr);
    unjoined[thread] = handle;
    return 0;
}

extern "C" bool __wrap__ZNK4juce6Thread15isThreadRunningEv(const juce::Thread* thread)
{
    joinIfEnded(thread);
    return __real__ZNK4juce6Thread15isThreadRunningEv(thread);
}

extern "C" bool __wrap__ZNK4juce6Thread19waitForThreadToExitEi(const juce::Thread* thread,
                                                               int timeOutMilliseconds)
{
    const bool ended = __real__ZNK4juce6Thread19waitForThreadToExitEi(thread, timeOutMilliseconds);
    joinIfEnded(thread);
    return ended;
}

extern "C" bool __wrap__ZN4juce6Thread10stopThreadEi(juce::Thread* thread, int timeOutMilliseconds)
{
    const bool stopped = __real__ZN4juce6Thread10stopThreadEi(thread, timeOutMilliseconds);
    joinIfEnded(thread);
    return stopped;
}
