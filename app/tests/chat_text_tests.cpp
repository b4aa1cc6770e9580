// The chats' rules that need no server: the records of a conversation, link spans and the
// addresses links open, the time under a bubble, file kinds by name, the contact step's names and
// how a record becomes a message on screen.

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chat/chat_room_page.h"
#include "chat/message_text.h"
#include "kovrel/cloud/path.h"
#include "kovrel/plugins/url_launcher.h"
#include "records/chat_message.h"
#include "records/paths.h"

namespace kovrel::app {
namespace {

using cloud::Map;
using cloud::Value;

// Decodes as UTF-8 whatever the locale, so cases with é or Japanese names reach the code under
// test as real characters. Sizes and positions on the result count UTF-16 units, not bytes.
QString q(const char* text) { return QString::fromUtf8(text); }

// Both people must arrive at the same room whichever of them computes the id, so the first two
// cases swap the arguments and expect one result. The order is by character, not by number: "10"
// comes before "9" because '1' sorts before '9'.
TEST(ChatRecordsTest, RoomIdsSortTheTwoUidsAsStrings) {
  struct Case {
    const char* a;
    const char* b;
    const char* room;
  };
  const Case cases[] = {
      {"b7", "a9", "a9_b7"},
      {"a9", "b7", "a9_b7"},
      {"Zed", "abe", "Zed_abe"},  // upper case sorts before lower case
      {"10", "9", "10_9"},
      {"same", "same", "same_same"},
  };
  for (const Case& c : cases) EXPECT_EQ(records::chatRoomId(q(c.a), q(c.b)), q(c.room)) << c.a << " " << c.b;
}

TEST(ChatRecordsTest, MarkersAndAttachmentFoldersHaveTheirPlaces) {
  // Unlike a room id, a typing marker's name keeps the order of its arguments. Each direction of a
  // conversation has its own document, so sorting the pair here would make the two people
  // overwrite each other's marker.
  EXPECT_EQ(records::typingMarkerPath(q("ann"), q("bob")), q("typing_status/ann_bob"));
  EXPECT_EQ(records::typingMarkerPath(q("bob"), q("ann")), q("typing_status/bob_ann"));
  // The company part is the address's domain in lower case, while the room id goes in unchanged.
  // The shared folder has no company part, so it needs no address.
  EXPECT_EQ(records::chatUploadFolder(q("Ann@Acme.COM"), q("a_b")), q("chat_uploads/acme.com/a_b"));
  EXPECT_EQ(records::sharedChatUploadFolder(q("a_b")), q("chat_uploads/shared/a_b"));
  // One root per company: an address in capitals is in the same company.
  EXPECT_TRUE(records::sameCompany(q("ann@acme.com"), q("BOB@ACME.COM")));
  // The whole domain is compared, so a common first label such as "acme" is not enough.
  EXPECT_FALSE(records::sameCompany(q("ann@acme.com"), q("carol@acme.co.uk")));
  EXPECT_EQ(records::chatRoomPath(q("BOB@ACME.COM"), q("a_b")), records::chatRoomPath(q("ann@acme.com"), q("a_b")));
}

TEST(ChatRecordsTest, AttachmentNamesAreOneValidSegmentAndNewEachTime) {
  // Each é takes two bytes in UTF-8, so this name is 400 * 2 + 4 = 804 bytes. It shows that the
  // limit below is counted in bytes: a cut at 230 characters could still leave about twice as many
  // bytes.
  const QString longName = QString(400, QChar(u'é')) + q(".pdf");
  // These names would break a path if used as they are: separators, dot segments, control
  // characters and the empty name. Each must still give a usable object name rather than a
  // failure.
  for (const QString& name : {q("report.pdf"), q("a/b/../c.txt"), q(".."), q("."), q("line\nbreak\t.png"), q(""),
                              longName, q("日本語のファイル.docx")}) {
    const QString object = records::attachmentObjectName(name);
    EXPECT_TRUE(records::isPathSegment(object)) << object.toStdString();
    EXPECT_LE(object.toUtf8().size(), 230) << name.toStdString();
    // The second call gets the same input and must differ, so that two uploads of one file name in
    // a room do not land on the same object.
    EXPECT_NE(object, records::attachmentObjectName(name));
  }
  // The part that makes the name unique goes in front, joined by an underscore, which leaves the
  // readable name and its extension at the end.
  EXPECT_TRUE(records::attachmentObjectName(q("report.pdf")).endsWith(q("_report.pdf")));
  // Cut from the stem, so the extension survives.
  EXPECT_TRUE(records::attachmentObjectName(longName).endsWith(q("é.pdf")));
}

TEST(ChatRecordsTest, ASendHoldsItsKeysWithTheirKinds) {
  records::NewChatMessage message;
  message.text = q("  hi  ");
  message.senderId = q("ann");
  message.receiverId = q("bob");
  message.timestamp = cloud::Timestamp{1'700'000'000'000'000};
  // The whole map is compared, so an extra key fails as well as a missing one. Without an
  // attachment the three file keys must be absent, while "repliedTo" is present as null. The text
  // keeps its outer blanks.
  EXPECT_EQ(message.toMap(), (Map{{"text", "  hi  "},
                                  {"senderId", "ann"},
                                  {"receiverId", "bob"},
                                  {"timestamp", cloud::Timestamp{1'700'000'000'000'000}},
                                  {"isBold", false},
                                  {"isItalic", false},
                                  {"repliedTo", nullptr},
                                  {"isRead", false}}));

  message.repliedTo = q("m1");
  message.attachment = records::Attachment{q("http://h/f"), q("f.pdf"), q("application/pdf")};
  // The map is a snapshot of the fields, so it is built again after they change. A missing key
  // makes at() throw, which also fails the test.
  Map map = message.toMap();
  EXPECT_EQ(map.at("repliedTo"), Value("m1"));
  EXPECT_EQ(map.at("fileUrl"), Value("http://h/f"));
  EXPECT_EQ(map.at("fileName"), Value("f.pdf"));
  EXPECT_EQ(map.at("fileType"), Value("application/pdf"));

  // A type the name does not tell is left out: readers take the key as a text or absent.
  message.attachment->type.reset();
  EXPECT_FALSE(message.toMap().contains("fileType"));

  EXPECT_EQ(records::typingMarker(), (Map{{"timestamp", cloud::ServerTime{}}}));
}

TEST(ChatRecordsTest, ReadingIsLenientAboutKinds) {
  // Several values have the wrong kind on purpose: a number as text, a word as time, a string as
  // the read flag. Such a field reads as absent instead of failing the whole record, and a list
  // loses only its bad entries, so the 3 goes and "bob" and "carol" keep their order.
  const Map data{{"text", 5},
                 {"senderId", "ann"},
                 {"timestamp", "yesterday"},
                 {"isRead", "false"},
                 {"repliedTo", nullptr},
                 {"readBy", cloud::List{Value("bob"), Value(3), Value("carol")}}};
  const auto message = records::ChatMessage::fromMap(q("m1"), data);
  EXPECT_EQ(message.id, q("m1"));
  EXPECT_FALSE(message.text);
  EXPECT_EQ(message.senderId, q("ann"));
  EXPECT_FALSE(message.timestamp);
  EXPECT_FALSE(message.repliedTo);
  // Only the bool false is unread.
  EXPECT_FALSE(message.isUnread());
  EXPECT_TRUE(records::ChatMessage::fromMap(q("m2"), {{"isRead", false}}).isUnread());
  // A record without the flag does not count as unread; only a stored false does.
  EXPECT_FALSE(records::ChatMessage::fromMap(q("m3"), {}).isUnread());
  EXPECT_EQ(message.readBy, (QStringList{q("bob"), q("carol")}));
}

TEST(MessageTextTest, LinksAreFoundByThePattern) {
  struct Case {
    const char* text;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"see www.example.com now", {"www.example.com"}},
      {"https://acme.com/a?b=1 and more", {"https://acme.com/a?b=1"}},
      {"HTTPS://ACME.COM", {"HTTPS://ACME.COM"}},
      {"Www.Example.com", {"Www.Example.com"}},
      {"http://plain.example.com", {}},  // http without "www." is no link
      {"http://www.example.com", {"www.example.com"}},
      {"www.x", {}},   // "www." and one character
      {"www.xy", {"www.xy"}},
      {"www..com", {}},  // the first character after "www." may not be "."
      {"https:///path", {}},
      {"two www.a.com\twww.b.com\nend", {"www.a.com", "www.b.com"}},
      {"ftp://files.example.com mailto:a@b.c", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const QString text = q(c.text);
    const QList<chat::TextSpan> spans = chat::messageTextSpans(text);
    std::vector<std::string> links;
    qsizetype covered = 0;
    // The spans must tile the text: each starts where the one before ended, and together they
    // reach its end. A gap would lose characters on screen and an overlap would repeat them. Empty
    // text passes with nothing covered.
    for (const chat::TextSpan& span : spans) {
      EXPECT_EQ(span.start, covered) << c.text;
      covered += span.length;
      if (span.isLink) links.push_back(text.mid(span.start, span.length).toStdString());
    }
    EXPECT_EQ(covered, text.size()) << c.text;
    EXPECT_EQ(links, c.links) << c.text;
  }
  // Plain and link spans in text order.
  EXPECT_EQ(chat::messageTextSpans(q("a www.bc.de z")),
            (QList<chat::TextSpan>{{0, 2, false}, {2, 9, true}, {11, 2, false}}));
}

TEST(MessageTextTest, ATappedLinkOpensAWebAddressOnly) {
  struct Case {
    const char* link;
    const char* address;
    bool opens;
  };
  const Case cases[] = {
      {"www.example.com", "http://www.example.com", true},
      {"https://acme.com/x", "https://acme.com/x", true},
      // Any letter case of the scheme opens as it stands, not as "http://HTTPS://...".
      {"HTTPS://ACME.COM", "HTTPS://ACME.COM", true},
      {"Https://acme.com", "Https://acme.com", true},
      {"WWW.EXAMPLE.COM", "http://WWW.EXAMPLE.COM", true},
      {"www.a", "http://www.a", true},
      {"javascript:alert(1)", "http://javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    const QString address = chat::launchAddressOf(q(c.link));
    EXPECT_EQ(address, q(c.address)) << c.link;
    EXPECT_EQ(plugins::isLaunchableUrl(address), c.opens) << c.link;
  }
}

TEST(MessageTextTest, TimesReadInLocalTimeWithTheUsLocale) {
  struct Case {
    QDate date;
    QTime time;
    const char* text;
    const char* group;
  };
  const Case cases[] = {
      {{2024, 3, 7}, {9, 5}, "09:05 on Mar 07, 2024", "Mar 07, 2024 at 09:05"},
      {{2025, 12, 31}, {23, 59}, "23:59 on Dec 31, 2025", "Dec 31, 2025 at 23:59"},
      {{2024, 1, 1}, {0, 0}, "00:00 on Jan 01, 2024", "Jan 01, 2024 at 00:00"},
  };
  for (const Case& c : cases) {
    // The moment is built from local time, so the expected texts hold in whatever zone the test
    // runs. Timestamps count microseconds, hence the milliseconds times 1000.
    const QDateTime local(c.date, c.time, Qt::LocalTime);
    const cloud::Timestamp stamp{local.toMSecsSinceEpoch() * 1000};
    EXPECT_EQ(chat::formatMessageTime(stamp), q(c.text));
    EXPECT_EQ(chat::formatGroupMessageTime(stamp), q(c.group));
  }
}

TEST(MessageTextTest, FileKindsComeFromTheName) {
  EXPECT_EQ(chat::mimeTypeOfName(q("photo.PNG")), q("image/png"));
  EXPECT_EQ(chat::mimeTypeOfName(q("report.pdf")), q("application/pdf"));
  // An unknown kind is nullopt, not a general type. It matches the optional type of an attachment,
  // whose key is left out of the record when empty.
  EXPECT_EQ(chat::mimeTypeOfName(q("noextension")), std::nullopt);
  EXPECT_EQ(chat::mimeTypeOfName(q("archive.unknownext")), std::nullopt);
  EXPECT_TRUE(chat::isImageName(q("a.jpeg")));
  EXPECT_FALSE(chat::isImageName(q("a.pdf")));
  // "Unknown" is the name shown for a file whose record gives none, as the screen test below
  // expects, so such a file is not treated as a picture.
  EXPECT_FALSE(chat::isImageName(q("Unknown")));
}

TEST(ChatPageRulesTest, TheContactStepTakesTheFirstAndLastWordOfTheDisplayName) {
  struct Case {
    const char* displayName;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"Ann Marie Lee", "Ann", "Lee"},
      {"Ann", "Ann", "Ann"},
      {"", "", ""},
      {"Ann ", "Ann", ""},  // split at each single space, as the names were given
  };
  // The name is split at single spaces and the first and last pieces are taken, so one word serves
  // as both. "Ann " splits into "Ann" and an empty piece, which becomes the last name.
  for (const Case& c : cases) {
    EXPECT_EQ(chat::contactNamesOf(q(c.displayName)), (chat::ContactNames{q(c.first), q(c.last)})) << c.displayName;
  }
}

TEST(ChatPageRulesTest, ARecordBecomesAMessageOnScreenForItsViewer) {
  const QString url = q("http://127.0.0.1/files/chat_uploads/acme.com/a_b/x_f.pdf?token=t");
  // The text repeats the file's address and "fileName" is missing, so this one record covers both
  // the hidden text and the fallback name. The steps below change the same record in turn, and
  // each relies on the changes before it.
  auto message = records::ChatMessage::fromMap(
      q("m1"), {{"text", url.toStdString()}, {"senderId", "ann"}, {"fileUrl", url.toStdString()}, {"isRead", false}});

  // The sender sees a grey single check; the address that stands for the file is no text.
  auto listed = chat::describeChatMessage(message, q("ann"), q("ann@acme.com"));
  EXPECT_TRUE(listed.isOwn);
  EXPECT_EQ(listed.readMark, chat::ReadMark::sent);
  EXPECT_TRUE(listed.text.isEmpty());
  EXPECT_EQ(listed.fileName, q("Unknown"));
  EXPECT_EQ(listed.fontFamily, q("Arial"));
  // With no text left to show, the summary falls back to the file's name.
  EXPECT_EQ(listed.summary(), q("Unknown"));

  // The receiver sees no mark, unless readers are named.
  EXPECT_EQ(chat::describeChatMessage(message, q("bob"), q("bob@acme.com")).readMark, chat::ReadMark::none);
  message.isRead = true;
  EXPECT_EQ(chat::describeChatMessage(message, q("ann"), q("ann@acme.com")).readMark, chat::ReadMark::read);
  // Readers may be listed by address or by uid. Here the viewer bob is matched by his address and
  // taken out, and carol, listed by uid, stays. One remaining reader is enough to give the
  // receiver a read mark.
  message.readBy = {q("bob@acme.com"), q("carol")};
  const auto read = chat::describeChatMessage(message, q("bob"), q("bob@acme.com"));
  EXPECT_EQ(read.readMark, chat::ReadMark::read);
  EXPECT_EQ(read.readers, (QStringList{q("carol")}));  // the viewer is left out

  // An answered message's id enters a path only as one valid segment.
  for (const char* bad : {"../x", "a/b", "", ".."}) {
    // The record itself accepts these ids; they are dropped only when the message is described for
    // the screen, where the field becomes empty and the rest of the message still comes through.
    message.repliedTo = q(bad);
    EXPECT_FALSE(chat::describeChatMessage(message, q("bob"), q("bob@acme.com")).repliedTo) << bad;
  }
  message.repliedTo = q("m0");
  EXPECT_EQ(chat::describeChatMessage(message, q("bob"), q("bob@acme.com")).repliedTo, q("m0"));
}

TEST(ChatPageRulesTest, TheTooLargeTextNamesTheLimit) {
  // Units are powers of 1024: 104,857,600 bytes read as 100 MB, and 65,536 bytes, being under one
  // megabyte, read as 64 KB.
  EXPECT_EQ(chat::fileTooLargeText(100LL * 1024 * 1024), q("File is too large to send (at most 100 MB)"));
  EXPECT_EQ(chat::fileTooLargeText(64 * 1024), q("File is too large to send (at most 64 KB)"));
}

}  // namespace
}  // namespace kovrel::app
