/*
 * Builds the mails and HTML pages behind the one-time links and reads the web forms those pages
 * post back. The pages share one frame, page(), which supplies the head and the style and inserts
 * its content as finished HTML, so the builders pass outside text through escapeHtml() first. A
 * form page carries the link's token in a hidden field, the browser posts it to /reset or /verify,
 * and parseForm() turns that body into a map. Nothing here keeps state or judges a token; the
 * functions turn text into text.
 */
#include "accounts/reset_pages.h"

#include "kovrel/cloud/error.h"

namespace kovrel::server::accounts {
namespace {

// The dark rules stand last because they have the same specificity as the light ones, so the later
// rule wins. page() puts this text into a style element unescaped, so it has to stay a constant.
constexpr const char* kStyle = R"css(
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:#f2f4f7;color:#1d2433}
main{width:100%;max-width:380px;margin:24px;padding:32px;background:#fff;border-radius:12px;
box-shadow:0 2px 12px rgba(16,24,40,.08)}
h1{margin:0 0 16px;font-size:22px;font-weight:600}
p{margin:0 0 16px;line-height:1.5}
label{display:block;margin-bottom:6px;font-size:14px;font-weight:500}
input[type=password]{width:100%;padding:10px 12px;font-size:16px;border:1px solid #c5cbd6;border-radius:8px}
.address{font-weight:600;overflow-wrap:anywhere}
input[type=password]:focus{outline:2px solid #3667e9;border-color:#3667e9}
button{width:100%;margin-top:20px;padding:11px;font-size:16px;font-weight:600;color:#fff;background:#3667e9;
border:0;border-radius:8px;cursor:pointer}
button:hover{background:#2a55c9}
.error{padding:10px 12px;border-radius:8px;background:#fdecec;color:#a11d1d}
.done{color:#17663a}
@media (prefers-color-scheme:dark){body{background:#15181e;color:#e6e9ef}main{background:#1f232b;box-shadow:none}
input[type=password]{background:#15181e;color:#e6e9ef;border-color:#3a404c}.error{background:#3b1e1e;color:#f5b5b5}
.done{color:#7fd6a0}}
)css";

// Escapes `title` but inserts `content` as it is: a caller that puts a token, an address or an
// error message into `content` must escape it beforehand.
std::string page(const std::string& title, const std::string& content) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
         escapeHtml(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n" + content +
         "</main>\n</body>\n</html>\n";
}

// Gives -1 for a character that is no hex digit, which formDecode() uses as its error mark. For
// 'B' the result is 'B' - 'A' + 10 = 11.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value, already cut out of the body. The output is not scanned again, so an
// escaped plus sign survives: %2B gives '+', while a bare '+' gives a space.
std::string formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // An escape needs two more characters: in "a%4" the percent sign is at 1, and 1 + 2 < 3
      // fails, so `high` is -1. `low` then becomes -1 without reading text[i + 2], and the single
      // check on `low` covers a cut-off escape and a bad digit in either place.
      int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int low = high >= 0 ? hexValue(text[i + 2]) : -1;
      if (low < 0) throw cloud::Error(cloud::code::kInvalidArgument, "The form contains a broken percent escape.");
      // For %2B, 2 * 16 + 11 = 43, the code of '+'. A UTF-8 character of several bytes comes as
      // several escapes and is put together byte by byte.
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop's own ++i steps over the percent sign.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Covers element text and quoted attribute values, hence both quote marks. One pass looks at each
// input character once, so the & of an entity just written is not escaped again. Escaping a text
// twice would do that and show the entity to the reader, so escape at the point of insertion.
std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Plain text, so the address and the link go in unescaped; escaping would change an & inside the
// link. The hour is written out here and in resetMailHtml(), and both have to follow
// kResetTokenLifetime if that changes.
std::string resetMailText(const std::string& email, const std::string& link) {
  return "Hello,\n\n"
         "Follow this link to choose a new password for your Kovrel account " + email + ":\n\n" +
         link + "\n\n"
         "The link works once and expires in one hour. If you did not ask to reset your password, you can "
         "ignore this email; your password stays as it is.\n\n"
         "The Kovrel team\n";
}

// Says the same as resetMailText(), so a change of wording belongs in both. Styles sit on the
// elements because many mail programs drop style sheets; font names take single quotes since the
// attribute is in double ones.
std::string resetMailHtml(const std::string& email, const std::string& link) {
  // Escaped once and used twice: inside the quoted href and as visible text to copy.
  std::string href = escapeHtml(link);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Reset your password</title></head>\n"
         "<body style=\"margin:0;padding:24px;background:#f2f4f7;font-family:system-ui,-apple-system,'Segoe UI',"
         "Roboto,sans-serif;color:#1d2433\">\n"
         "<div style=\"max-width:480px;margin:0 auto;padding:32px;background:#ffffff;border-radius:12px\">\n"
         "<p style=\"margin:0 0 16px\">Hello,</p>\n"
         "<p style=\"margin:0 0 24px\">Follow this link to choose a new password for your Kovrel account <b>" +
         escapeHtml(email) +
         "</b>.</p>\n"
         "<p style=\"margin:0 0 24px\"><a href=\"" + href +
         "\" style=\"display:inline-block;padding:11px 20px;background:#3667e9;color:#ffffff;"
         "text-decoration:none;border-radius:8px;font-weight:600\">Reset password</a></p>\n"
         "<p style=\"margin:0 0 16px;font-size:13px;color:#5b6475\">Or paste this address into your browser:<br>" +
         href +
         "</p>\n"
         "<p style=\"margin:0 0 16px;font-size:13px;color:#5b6475\">The link works once and expires in one hour. "
         "If you did not ask to reset your password, you can ignore this email; your password stays as it is.</p>\n"
         "<p style=\"margin:0\">The Kovrel team</p>\n"
         "</div>\n</body>\n</html>\n";
}

// Serves the first visit and a refused password alike: the token goes back into the hidden field,
// so the next post carries it again. minlength is checked by the browser alone, which a client can
// skip; a refusal by the server comes back through `error`.
std::string resetFormPage(const std::string& token, const std::string& error) {
  std::string content = "<h1>Reset your password</h1>\n";
  if (!error.empty()) content += "<p class=\"error\" role=\"alert\">" + escapeHtml(error) + "</p>\n";
  content +=
      "<form method=\"post\" action=\"/reset\">\n"
      "<input type=\"hidden\" name=\"token\" value=\"" + escapeHtml(token) + "\">\n"
      "<label for=\"password\">New password</label>\n"
      "<input type=\"password\" id=\"password\" name=\"password\" minlength=\"6\" required "
      "autocomplete=\"new-password\" autofocus>\n"
      "<button type=\"submit\">Save password</button>\n"
      "</form>\n";
  return page("Reset your password", content);
}

std::string resetDonePage() {
  return page("Password changed",
              "<h1>Password changed</h1>\n<p class=\"done\">You can now sign in with your new password.</p>\n");
}

std::string resetErrorPage(const std::string& message) {
  return page("Reset your password", "<h1>Reset your password</h1>\n<p class=\"error\" role=\"alert\">" +
                                         escapeHtml(message) +
                                         "</p>\n<p>Ask for a new link from the sign-in screen of the app.</p>\n");
}

// The 7 days are written out here, in verifyMailHtml() and in verifyErrorPage(), so the three have
// to change together.
std::string verifyMailText(const std::string& email, const std::string& domain, const std::string& link) {
  return "Hello,\n\n"
         "You registered the company " + domain + " on Kovrel with the address " + email +
         ". Follow this link to confirm that the address is yours:\n\n" + link +
         "\n\n"
         "Until you do, you cannot add colleagues or change your company's settings. The link works once and "
         "expires in 7 days; a registration left unconfirmed by then is removed. If you did not register, you can "
         "ignore this email.\n\n"
         "The Kovrel team\n";
}

// The domain and the address are escaped where they are inserted, the link beforehand because it
// appears twice.
std::string verifyMailHtml(const std::string& email, const std::string& domain, const std::string& link) {
  std::string href = escapeHtml(link);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Verify your e-mail address</title>"
         "</head>\n"
         "<body style=\"margin:0;padding:24px;background:#f2f4f7;font-family:system-ui,-apple-system,'Segoe UI',"
         "Roboto,sans-serif;color:#1d2433\">\n"
         "<div style=\"max-width:480px;margin:0 auto;padding:32px;background:#ffffff;border-radius:12px\">\n"
         "<p style=\"margin:0 0 16px\">Hello,</p>\n"
         "<p style=\"margin:0 0 24px\">You registered the company <b>" + escapeHtml(domain) +
         "</b> on Kovrel with the address <b>" + escapeHtml(email) +
         "</b>. Confirm that the address is yours:</p>\n"
         "<p style=\"margin:0 0 24px\"><a href=\"" + href +
         "\" style=\"display:inline-block;padding:11px 20px;background:#3667e9;color:#ffffff;"
         "text-decoration:none;border-radius:8px;font-weight:600\">Verify address</a></p>\n"
         "<p style=\"margin:0 0 16px;font-size:13px;color:#5b6475\">Or paste this address into your browser:<br>" +
         href +
         "</p>\n"
         "<p style=\"margin:0 0 16px;font-size:13px;color:#5b6475\">Until you do, you cannot add colleagues or "
         "change your company's settings. The link works once and expires in 7 days; a registration left "
         "unconfirmed by then is removed. If you did not register, you can ignore this email.</p>\n"
         "<p style=\"margin:0\">The Kovrel team</p>\n"
         "</div>\n</body>\n</html>\n";
}

std::string verifyFormPage(const std::string& token) {
  return page("Verify your e-mail address",
              "<h1>Verify your e-mail address</h1>\n"
              "<p>Confirm that this address is yours to finish registering your company on Kovrel.</p>\n"
              "<form method=\"post\" action=\"/verify\">\n"
              "<input type=\"hidden\" name=\"token\" value=\"" + escapeHtml(token) + "\">\n"
              "<button type=\"submit\">Verify my address</button>\n"
              "</form>\n");
}

// The address class lets a long address break at any character, so it cannot push the narrow box
// wider.
std::string verifyDonePage(const std::string& email) {
  return page("Address verified", "<h1>Address verified</h1>\n<p class=\"done\">Thank you: <span class=\"address\">" +
                                      escapeHtml(email) +
                                      "</span> is verified. You can now add your colleagues in Kovrel.</p>\n");
}

std::string verifyErrorPage(const std::string& message) {
  return page("Verify your e-mail address",
              "<h1>Verify your e-mail address</h1>\n<p class=\"error\" role=\"alert\">" + escapeHtml(message) +
                  "</p>\n<p>Sign in to Kovrel and choose Resend on the home page for a new link. A registration "
                  "left unconfirmed for 7 days is removed; register your company again then.</p>\n");
}

// Splits before decoding, so an escaped & or = stays part of its value: "a=1%262&b" gives a =
// "1&2" and b = "". Names are compared after decoding, so two spellings of one name count as the
// same field.
std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  // The last pair sets `end` to body.size() and `start` one beyond it, which ends the loop. An
  // empty body makes one pass with an empty pair and yields an empty map.
  while (start <= body.size()) {
    auto end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    auto pair = body.substr(start, end - start);
    // Skips the gaps that "a=1&&b=2" or a trailing & leaves.
    if (!pair.empty()) {
      // The first = divides, so "a=b=c" gives the value "b=c". Without one, `eq` is npos and
      // substr(0, npos) takes the whole pair as the name.
      auto eq = pair.find('=');
      std::string name = formDecode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
      // emplace() keeps the first value and reports the clash in `second`; throwing avoids
      // silently choosing between two values.
      if (!fields.emplace(std::move(name), std::move(value)).second)
        throw cloud::Error(cloud::code::kInvalidArgument, "The form names a field twice.");
    }
    start = end + 1;
  }
  return fields;
}

}  // namespace kovrel::server::accounts
