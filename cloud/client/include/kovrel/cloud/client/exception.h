#pragma once

#include <exception>
#include <string>

namespace kovrel::cloud::client {

// A refusal or failure of a client call. `code()` is one of the stable codes of
// kovrel/cloud/error.h ("permission-denied", "invalid-credential", "unavailable", ...); `what()`
// is the code itself, because the screens show "Exception: <code>". The server's text for people
// is kept in `message()`.
class Exception : public std::exception {
 public:
  explicit Exception(std::string code, std::string message = {});

  const std::string& code() const noexcept { return _code; }
  const std::string& message() const noexcept { return _message; }
  const char* what() const noexcept override { return _code.c_str(); }

 private:
  std::string _code;
  std::string _message;
};

}  // namespace kovrel::cloud::client
