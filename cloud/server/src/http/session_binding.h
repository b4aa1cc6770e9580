#pragma once

// How a live connection stays bound to the session that opened it: the seam between whoever
// holds connections (the live hub) and whoever ends sessions (the accounts service).
//
// A connection binds itself with the caller its upgrade proved. From then on it learns, through
// `ended`, that its session is over: signed out, its password changed in another session, its
// account deleted or disabled, its refresh token reused, or its id token expired without the
// connection proving a newer one (an "auth" message renews the binding).

#include <functional>
#include <memory>

#include "common/caller.h"

namespace kovrel::server::http {

class SessionBinding {
 public:
  // Unbinds. A call of `ended` already under way may still finish afterwards, so `ended` holds
  // only weak references to the connection.
  virtual ~SessionBinding() = default;
  // The connection proved a newer token of the same account: it is bound to that token's session
  // and expiry from now on.
  virtual void renew(const Caller& caller) = 0;
  // Whether the session still stands (neither ended nor past its token's expiry). Any thread.
  virtual bool current() const = 0;
};

// Binds a connection. `ended` is called at most once, on a thread of the binder's, and must not
// block; it may run while the connection is being closed for another reason.
using SessionBinder =
    std::function<std::unique_ptr<SessionBinding>(const Caller& caller, std::function<void()> ended)>;

}  // namespace kovrel::server::http
