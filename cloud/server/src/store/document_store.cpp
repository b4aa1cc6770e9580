#include "store/document_store.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

#include "common/gathered_posts.h"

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
                   GatheredPosts::post(executor, [shared, work, error, result = std::move(result)]() mutable {
                     auto resume = std::move(*shared);
                     resume(error, std::move(result));
                   });
                 });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(std::exception_ptr, cloud::CommitResult)>(
      std::move(initiation), boost::asio::use_awaitable, std::move(writes), std::move(check));
}

}  // namespace kovrel::server
