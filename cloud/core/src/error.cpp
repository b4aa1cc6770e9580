/*
 * Maps error codes to HTTP statuses through a table built once, on the first call, whose keys are
 * views of string literals and so stay valid for the whole run.
 */
#include "kovrel/cloud/error.h"

#include <string_view>
#include <unordered_map>

namespace kovrel::cloud {

int httpStatusFor(const std::string& errorCode) {
  static const std::unordered_map<std::string_view, int> statuses = {
      {code::kInvalidArgument, 400},     {code::kInvalidEmail, 400},      {code::kWeakPassword, 400},
      {code::kEmailAlreadyInUse, 409},   {code::kUnauthenticated, 401},   {code::kInvalidCredential, 401},
      {code::kInvalidToken, 401},        {code::kExpiredToken, 401},      {code::kRequiresRecentLogin, 401},
      {code::kPermissionDenied, 403},    {code::kUserDisabled, 403},      {code::kNotFound, 404},
      {code::kUserNotFound, 404},        {code::kAlreadyExists, 409},     {code::kAborted, 409},
      {code::kFailedPrecondition, 412},  {code::kTooManyRequests, 429},   {code::kResourceExhausted, 429},
      {code::kUnimplemented, 501},       {code::kUnavailable, 503},       {code::kDeadlineExceeded, 504},
  };
  auto it = statuses.find(errorCode);
  // A code without an entry becomes a server error; kInternal gets its 500 this way, as does any
  // unknown text.
  return it == statuses.end() ? 500 : it->second;
}

}  // namespace kovrel::cloud
