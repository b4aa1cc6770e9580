#pragma once

// The order in which a database's commits reach the server: one at a time, as they were made.
// Made at once (a status flipping back and forth, a typing marker set and cleared), commits would
// otherwise travel on different connections of the network manager, and an earlier write of a
// document could land after a later one and win. A commit's turn lasts until it is answered over
// HTTP, or only until it is written to the live connection, whose commits the server applies in
// the order they arrive.

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "wakeup.h"

namespace kovrel::cloud::client::detail {

class CommitOrder : public QObject {
  Q_OBJECT

 public:
  // A commit's turn: the commits made after it wait until it is destroyed.
  class Turn {
   public:
    explicit Turn(std::shared_ptr<CommitOrder> order) : _order(std::move(order)) {}
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&&) noexcept = default;
    ~Turn();

   private:
    std::shared_ptr<CommitOrder> _order;
  };

  // Takes the next place at once and waits for the commits made before it. Throws
  // Exception("unavailable") when the database closes first.
  static QCoro::Task<Turn> wait(std::shared_ptr<CommitOrder> order);

  // Every waiting commit gives up.
  void close();

 private:
  void finishTurn();
  // Wakes every waiting commit to look again. They resume from the event loop, so a commit that
  // ends does not run the next one inside its own ending.
  void announce();

  std::vector<std::shared_ptr<Wakeup>> _waiting;
  std::uint64_t _placesTaken = 0;
  std::uint64_t _turnsDone = 0;
  bool _closed = false;
};

}  // namespace kovrel::cloud::client::detail
