#pragma once

#include <stdexcept>
#include <string>

namespace kovrel::cloud {

// Stable error codes shared by the server, the wire and the client. A refusal always carries one
// of these; the human-readable message is for people and may change.
namespace code {
inline constexpr const char* kInvalidArgument = "invalid-argument";
inline constexpr const char* kNotFound = "not-found";
inline constexpr const char* kAlreadyExists = "already-exists";
inline constexpr const char* kPermissionDenied = "permission-denied";
inline constexpr const char* kUnauthenticated = "unauthenticated";
inline constexpr const char* kFailedPrecondition = "failed-precondition";
inline constexpr const char* kAborted = "aborted";
inline constexpr const char* kResourceExhausted = "resource-exhausted";
inline constexpr const char* kUnavailable = "unavailable";
inline constexpr const char* kDeadlineExceeded = "deadline-exceeded";
inline constexpr const char* kInternal = "internal";
inline constexpr const char* kUnimplemented = "unimplemented";
// Accounts
inline constexpr const char* kInvalidEmail = "invalid-email";
inline constexpr const char* kEmailAlreadyInUse = "email-already-in-use";
inline constexpr const char* kWeakPassword = "weak-password";
inline constexpr const char* kInvalidCredential = "invalid-credential";
inline constexpr const char* kUserDisabled = "user-disabled";
inline constexpr const char* kUserNotFound = "user-not-found";
inline constexpr const char* kTooManyRequests = "too-many-requests";
inline constexpr const char* kRequiresRecentLogin = "requires-recent-login";
inline constexpr const char* kInvalidToken = "invalid-token";
inline constexpr const char* kExpiredToken = "expired-token";
}  // namespace code

class Error : public std::runtime_error {
 public:
  Error(std::string code, const std::string& message) : std::runtime_error(message), _code(std::move(code)) {}

  const std::string& code() const noexcept { return _code; }

 private:
  std::string _code;
};

// HTTP status that the server answers for an error code.
int httpStatusFor(const std::string& code);

}  // namespace kovrel::cloud
