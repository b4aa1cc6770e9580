#pragma once

// While a GatheredPosts lives on a thread, the handlers that code on that thread posts through
// post() are held and handed over when it ends, with one post per io_context that runs them all
// there. A thread that wakes many io threads in a row uses one (the store's answer thread for the
// commits it acknowledges, the live hub for the snapshots it sends): every post to a waiting io
// thread wakes it, a system call, where one wake-up can serve all the handlers for that thread.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace kovrel::server {

class GatheredPosts {
 public:
  GatheredPosts();
  ~GatheredPosts();
  GatheredPosts(const GatheredPosts&) = delete;
  GatheredPosts& operator=(const GatheredPosts&) = delete;

  // Runs `handler` on `executor`: gathered when this thread has a GatheredPosts, else posted now.
  static void post(const boost::asio::any_io_executor& executor, std::function<void()> handler);

 private:
  struct Pending;
  std::unique_ptr<std::vector<Pending>> _pending;
  GatheredPosts* _outer;
};

}  // namespace kovrel::server
