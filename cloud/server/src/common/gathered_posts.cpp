#include "common/gathered_posts.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <algorithm>
#include <utility>

namespace kovrel::server {

namespace {
thread_local GatheredPosts* tGathering = nullptr;
}  // namespace

struct GatheredPosts::Pending {
  boost::asio::any_io_executor executor;
  std::function<void()> handler;
};

GatheredPosts::GatheredPosts() : _pending(std::make_unique<std::vector<Pending>>()), _outer(tGathering) {
  tGathering = this;
}

GatheredPosts::~GatheredPosts() {
  tGathering = _outer;
  auto pending = std::move(_pending);
  // Grouped by execution context (an io_context runs on one thread here), in the order gathered.
  std::vector<std::pair<boost::asio::execution_context*, std::vector<Pending>>> groups;
  for (auto& item : *pending) {
    auto* context = &boost::asio::query(item.executor, boost::asio::execution::context);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == context; });
    if (group == groups.end()) group = groups.emplace(groups.end(), context, std::vector<Pending>());
    group->second.push_back(std::move(item));
  }
  for (auto& group : groups) {
    // Posted through the first one's executor. There each dispatch runs its handler at once
    // (on its strand, when the executor is one, unless that strand is busy: then it queues).
    auto first = group.second.front().executor;
    boost::asio::post(first, [items = std::move(group.second)]() mutable {
      for (auto& item : items) boost::asio::dispatch(item.executor, std::move(item.handler));
    });
  }
}

void GatheredPosts::post(const boost::asio::any_io_executor& executor, std::function<void()> handler) {
  if (!tGathering) {
    boost::asio::post(executor, std::move(handler));
    return;
  }
  tGathering->_pending->push_back(Pending{executor, std::move(handler)});
}

}  // namespace kovrel::server
