#include "store/document_store.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

namespace kovrel::server {

boost::asio::awaitable<cloud::CommitResult> commitAsync(DocumentStore& store, std::vector<cloud::Write> writes,
                                                        CommitCheck check) {
  // A named object, not a lambda written inside the co_await: GCC 12 destroys a closure (or an
  // aggregate) built in a co_await expression twice, which here would release an executor twice.
  auto initiation = [&store](auto handler, std::vector<cloud::Write> pending, CommitCheck pendingCheck) {
    // The store's callback must be copyable and the coroutine's handler is not: share it.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    // Counted work keeps the handler's context running until the commit is answered.
    auto work = boost::asio::prefer(boost::asio::get_associated_executor(*shared),
                                    boost::asio::execution::outstanding_work.tracked);
    store.commit(std::move(pending), std::move(pendingCheck),
                 [shared, work](std::exception_ptr error, cloud::CommitResult result) {
                   // The coroutine resumes on its own executor, never on the store's thread.
                   auto executor = boost::asio::get_associated_executor(*shared);
                   std::function<void()> resume = [shared, work, error, result = std::move(result)]() mutable {
                     auto resumeHandler = std::move(*shared);
                     resumeHandler(error, std::move(result));
                   };
                   if (!GatheredResumptions::gather(executor, resume)) boost::asio::post(executor, std::move(resume));
                 });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(std::exception_ptr, cloud::CommitResult)>(
      std::move(initiation), boost::asio::use_awaitable, std::move(writes), std::move(check));
}

namespace {
thread_local GatheredResumptions* tGathering = nullptr;
}  // namespace

struct GatheredResumptions::Pending {
  boost::asio::any_io_executor executor;
  std::function<void()> resume;
};

GatheredResumptions::GatheredResumptions() : _pending(std::make_unique<std::vector<Pending>>()), _outer(tGathering) {
  tGathering = this;
}

GatheredResumptions::~GatheredResumptions() {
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
    // Posted through the first one's executor. There each dispatch runs its resumption at once
    // (on its strand, when the executor is one, unless that strand is busy: then it queues).
    auto first = group.second.front().executor;
    boost::asio::post(first, [items = std::move(group.second)]() mutable {
      for (auto& item : items) boost::asio::dispatch(item.executor, std::move(item.resume));
    });
  }
}

bool GatheredResumptions::gather(const boost::asio::any_io_executor& executor, std::function<void()>& resume) {
  if (!tGathering) return false;
  tGathering->_pending->push_back(Pending{executor, std::move(resume)});
  return true;
}

}  // namespace kovrel::server
