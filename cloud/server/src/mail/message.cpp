#include "mail/message.h"

#include <sodium.h>

#include <array>
#include <ctime>

#include "common/random_token.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::mail {
namespace {

// RFC 5322 allows 998 characters per line; a 7bit body must keep to that.
constexpr std::size_t kMaxLine = 998;
// Header lines stay within the recommended 78 characters; an encoded word within 75.
constexpr std::size_t kMaxHeaderLine = 78;
constexpr std::size_t kMaxEncodedWord = 75;
constexpr std::size_t kEncodedWordOverhead = 12;  // "=?UTF-8?B?" and "?="

[[noreturn]] void refuse(const std::string& message) { throw cloud::Error(cloud::code::kInvalidArgument, message); }

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lone CR and lone LF become CRLF: SMTP and .eml readers expect CRLF only.
std::string toCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool fitsSevenBit(std::string_view crlfText) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < crlfText.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(crlfText[i]);
    if (c == '\r' && i + 1 < crlfText.size() && crlfText[i + 1] == '\n') {
      line = 0;
      ++i;
      continue;
    }
    if (c >= 0x80 || c == 0 || c == '\r' || c == '\n') return false;
    if (++line > kMaxLine) return false;
  }
  return true;
}

// Header text must not carry line breaks (a break would start a header of the sender's choosing).
std::string flattenHeaderText(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

// "Name <address>" with the name encoded or quoted as needed.
std::string formatMailbox(std::string_view mailbox, std::size_t column) {
  std::string address = mailboxAddress(mailbox);
  auto open = mailbox.find('<');
  if (open == std::string_view::npos) return address;
  std::string name(trim(mailbox.substr(0, open)));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  if (name.empty()) return "<" + address + ">";
  name = flattenHeaderText(name);
  if (!isAscii(name)) return encodeHeaderText(name, column) + " <" + address + ">";
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + address + ">";
}

struct Part {
  std::string contentType;
  std::string body;  // CRLF, encoded
  std::string transferEncoding;
};

Part makePart(std::string_view contentType, std::string_view text) {
  std::string crlf = toCrlf(text);
  if (fitsSevenBit(crlf)) return Part{std::string(contentType), std::move(crlf), "7bit"};
  return Part{std::string(contentType), quotedPrintable(crlf), "quoted-printable"};
}

}  // namespace

std::string mailboxAddress(std::string_view mailbox) {
  std::string_view address = trim(mailbox);
  auto open = address.find('<');
  if (open != std::string_view::npos) {
    auto close = address.find('>', open);
    if (close == std::string_view::npos || close + 1 != address.size()) refuse("The mail address is malformed.");
    address = address.substr(open + 1, close - open - 1);
  }
  auto at = address.rfind('@');
  if (address.empty() || at == std::string_view::npos || at == 0 || at + 1 == address.size())
    refuse("The mail address is malformed.");
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '\\')
      refuse("The mail address is malformed.");
  return std::string(address);
}

std::string encodeHeaderText(std::string_view text, std::size_t column) {
  std::string flat = flattenHeaderText(text);
  bool plain = column + flat.size() <= kMaxHeaderLine && flat.find("=?") == std::string::npos;
  for (unsigned char c : flat)
    if (c < 0x20 || c >= 0x7f) plain = false;
  if (plain) return flat;

  // Text bytes per word: whole groups of 3 (no padding inside a word) whose base64 fits the line.
  auto bytesFor = [](std::size_t used) {
    std::size_t room = std::min(kMaxEncodedWord, kMaxHeaderLine - std::min(kMaxHeaderLine, used));
    std::size_t base64 = room > kEncodedWordOverhead ? room - kEncodedWordOverhead : 0;
    return std::max<std::size_t>(3, base64 / 4 * 3);
  };
  std::string out;
  std::size_t start = 0;
  while (start < flat.size()) {
    std::size_t end = std::min(flat.size(), start + bytesFor(out.empty() ? column : 1));
    // Never split a UTF-8 sequence across two words: back up to the start of a character.
    while (end < flat.size() && end > start + 1 && (static_cast<unsigned char>(flat[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(std::string_view(flat).substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string quotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr std::size_t kMaxEncodedLine = 76;
  std::string out;
  std::size_t lineLength = 0;
  auto emit = [&](std::string_view piece) {
    // A soft break ("=" at the end of a line) keeps every line within 76 characters.
    if (lineLength + piece.size() > kMaxEncodedLine - 1) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool lineBreak = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (lineBreak) {
      out += "\r\n";
      lineLength = 0;
      ++i;
      continue;
    }
    bool atLineEnd = i + 1 == text.size() || (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
    if (literal) {
      char one[1] = {static_cast<char>(c)};
      emit(std::string_view(one, 1));
    } else {
      char escaped[3] = {'=', kHex[c >> 4], kHex[c & 0x0F]};
      emit(std::string_view(escaped, 3));
    }
  }
  return out;
}

std::string formatDate(std::chrono::system_clock::time_point date) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // strftime's %a and %b follow the locale; RFC 5322 wants the English names.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer.data();
}

std::string formatMessage(const MailMessage& message, const std::string& defaultFrom,
                          std::chrono::system_clock::time_point date) {
  const std::string& from = message.from.empty() ? defaultFrom : message.from;
  std::string fromAddress = mailboxAddress(from);
  std::string fromDomain = fromAddress.substr(fromAddress.rfind('@') + 1);

  std::string out;
  out += "Date: " + formatDate(date) + "\r\n";
  out += "From: " + formatMailbox(from, 6) + "\r\n";
  out += "To: " + formatMailbox(message.to, 4) + "\r\n";
  if (!message.replyTo.empty()) out += "Reply-To: " + formatMailbox(message.replyTo, 10) + "\r\n";
  out += "Subject: " + encodeHeaderText(message.subject, 9) + "\r\n";
  out += "Message-ID: <" + randomHex(16) + "@" + fromDomain + ">\r\n";
  out += "MIME-Version: 1.0\r\n";

  Part text = makePart("text/plain; charset=utf-8", message.text);
  if (!message.html) {
    out += "Content-Type: " + text.contentType + "\r\n";
    out += "Content-Transfer-Encoding: " + text.transferEncoding + "\r\n\r\n";
    out += text.body;
    if (!text.body.ends_with("\r\n")) out += "\r\n";
    return out;
  }

  Part html = makePart("text/html; charset=utf-8", *message.html);
  std::string boundary;
  do {
    boundary = "=_kovrel_" + randomHex(12);
  } while (text.body.find(boundary) != std::string::npos || html.body.find(boundary) != std::string::npos);

  out += "Content-Type: multipart/alternative;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
  out += "This is a multi-part message in MIME format.\r\n";
  for (const Part* part : {&text, &html}) {
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Type: " + part->contentType + "\r\n";
    out += "Content-Transfer-Encoding: " + part->transferEncoding + "\r\n\r\n";
    out += part->body;
    if (!part->body.ends_with("\r\n")) out += "\r\n";
  }
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

}  // namespace kovrel::server::mail
