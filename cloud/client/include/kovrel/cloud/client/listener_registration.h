#pragma once

#include <QPointer>

#include <cstdint>

namespace kovrel::cloud::client {

class Database;

// The handle of a live subscription: the subscription lasts as long as the handle (or until
// remove()); no callback comes after either.
class [[nodiscard]] ListenerRegistration {
 public:
  ListenerRegistration() = default;
  ListenerRegistration(QPointer<Database> database, std::int64_t id) : _database(std::move(database)), _id(id) {}
  ListenerRegistration(ListenerRegistration&& other) noexcept;
  ListenerRegistration& operator=(ListenerRegistration&& other) noexcept;
  ListenerRegistration(const ListenerRegistration&) = delete;
  ListenerRegistration& operator=(const ListenerRegistration&) = delete;
  ~ListenerRegistration() { remove(); }

  void remove();
  bool active() const { return _id != 0 && _database; }

 private:
  QPointer<Database> _database;
  std::int64_t _id = 0;
};

}  // namespace kovrel::cloud::client
