/*
 * Checks the form of an e-mail address, derives the key under which it is looked up, and counts
 * the characters of a text. isValidEmail splits the address at its single "@" and hands each half
 * to its own check. The functions keep no state, and emailKey does not validate its input.
 */
#include "accounts/validation.h"

#include <string>

namespace kovrel::server::accounts {
namespace {

bool isAsciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool validLocalPart(std::string_view local) {
  if (local.empty() || local.size() > kMaxLocalPartBytes) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (unsigned char c : local) {
    // The unsigned type matters: bytes from 0x80 up pass as UTF-8, where a signed char would be
    // negative and be refused.
    if (c <= 0x20 || c == 0x7f) return false;
    switch (c) {
      case '(': case ')': case '<': case '>': case '[': case ']': case ',': case ';': case ':':
      case '\\': case '"': case '@':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (unsigned char c : label)
    if (!isAsciiAlnum(c) && c != '-' && c < 0x80) return false;
  return true;
}

bool validDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  int labels = 0;
  std::size_t start = 0;
  // An empty piece reaches validLabel too, so "a..com" and a trailing dot as in "example.com." are
  // refused.
  while (true) {
    auto dot = domain.find('.', start);
    auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!validLabel(label)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

}  // namespace

bool isValidEmail(std::string_view email) {
  if (email.size() > kMaxEmailBytes) return false;
  auto at = email.find('@');
  if (at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
  return validLocalPart(email.substr(0, at)) && validDomain(email.substr(at + 1));
}

std::string emailKey(std::string_view email) {
  // Only A to Z change; other bytes stay as they are, so "É" and "é" give different keys.
  std::string key(email);
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx. For "é", bytes C3 A9, only C3 is counted, giving 1.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace kovrel::server::accounts
