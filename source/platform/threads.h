// What the worker pool (workers.cpp) needs of each system, and nothing else:
// one small file per system (threads_posix.cpp, threads_win32.cpp), so the
// installed library takes no other part of the platform layer along.
#pragma once

#include <thread>

namespace bryllo::detail {

// Starts `thread` running body(argument) with the interrupting signals
// blocked (it inherits the mask in force at its creation, so it can never
// take one); false, with `thread` untouched, when no thread can be started.
bool StartQuietThread(std::thread* thread, void (*body)(void* argument), void* argument);

// Has `forgetWorkers` called in the child after every fork, before the
// child goes on. Called once, before the first worker starts. Where the
// system has no fork it does nothing.
void CallInForkedChild(void (*forgetWorkers)());

}  // namespace bryllo::detail
