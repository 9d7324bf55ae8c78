#include "shell/main_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace pellomar::shell {
namespace {

// Owning the main context says nothing of the thread: the main loop lets it
// go between two iterations, and any thread may take it then.
std::atomic<std::thread::id> main_thread_id{};

}  // namespace

void bind_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void invoke_on_main(std::function<void()> fn, int delay_ms) {
  if (delay_ms <= 0 && on_main_thread()) {
    fn();
    return;
  }
  auto* f = new std::function<void()>(std::move(fn));
  auto run = [](gpointer p) -> gboolean {
    (*static_cast<std::function<void()>*>(p))();
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer p) { delete static_cast<std::function<void()>*>(p); };
  // A source on the default context, dispatched by whichever thread iterates
  // it: the main loop. (g_main_context_invoke would run `fn` here and now
  // whenever this thread could take the context, which it can between the
  // loop's iterations.)
  if (delay_ms > 0) g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay_ms), run, f, drop);
  else g_idle_add_full(G_PRIORITY_DEFAULT, run, f, drop);
}

}  // namespace pellomar::shell
