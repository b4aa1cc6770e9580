/*
 * Hands out turns like numbered tickets: a commit takes the next place and sleeps until that many
 * turns are done, and destroying a Turn counts one more as done.
 */
#include "commit_order.h"

#include <qcoro/qcorosignal.h>

#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"

namespace kovrel::cloud::client::detail {

CommitOrder::Turn::~Turn() {
  // A moved-from Turn holds no order, so each turn is counted once.
  if (_order) _order->finishTurn();
}

QCoro::Task<CommitOrder::Turn> CommitOrder::wait(std::shared_ptr<CommitOrder> order) {
  const std::uint64_t place = order->_placesTaken++;
  // Each announcement wakes all waiters, so each checks again: place 2 goes on once two turns are
  // done.
  while (place != order->_turnsDone && !order->_closed) {
    const auto wakeup = Wakeup::make();
    order->_waiting.push_back(wakeup);
    co_await qCoro(wakeup.get(), &Wakeup::fired);
  }
  if (order->_closed) throw Exception(code::kUnavailable, "The app was closed.");
  co_return Turn(order);
}

void CommitOrder::close() {
  _closed = true;
  announce();
}

void CommitOrder::finishTurn() {
  ++_turnsDone;
  announce();
}

void CommitOrder::announce() { Wakeup::fireAll(_waiting); }

}  // namespace kovrel::cloud::client::detail
