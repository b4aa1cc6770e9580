/*
 * Builds the client's exception by taking over a code and message.
 */
#include "kovrel/cloud/client/exception.h"

namespace kovrel::cloud::client {

Exception::Exception(std::string code, std::string message) : _code(std::move(code)), _message(std::move(message)) {}

}  // namespace kovrel::cloud::client
