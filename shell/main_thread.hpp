#pragma once
// The main loop's thread, where GTK and WebKit are called, and the one way
// other threads hand it work.
#include <functional>

namespace pellomar::shell {

// Names the calling thread as the one that runs the default main loop;
// called once, before any work is handed to it.
void bind_main_thread();

// True on the thread bind_main_thread named.
bool on_main_thread();

// Runs `fn` on the main loop: at once when called there, else as soon as the
// loop gets to it; or after `delay_ms`. Never waits for the main thread, and
// never runs `fn` on the calling thread when that is another one, also not
// while the main loop is between two of its iterations.
void invoke_on_main(std::function<void()> fn, int delay_ms = 0);

}  // namespace pellomar::shell
