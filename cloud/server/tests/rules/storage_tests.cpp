// File storage: a group's attachments for its members, each user's own picture for everyone
// signed in, nothing else under those two folders; elsewhere only the caller's own company.

#include "rules_cases.h"

namespace kovrel::server::testing {
namespace {

// No documents are stored, so the path and the caller's domain decide alone. The company may be
// the first or second segment: acme.com/x.txt and shared/acme.com/r1/photo.jpg pass,
// a/b/acme.com/x.txt does not. Listing shared is refused because that path names no company.
TEST(StorageRules, CallersReachOnlyTheirOwnCompanysFolders) {
  expectVerdicts({
      {"storage in a folder of the company", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "shared/acme.com/r1/photo.jpg", Access::Write); }, true},
      {"storage domain first", "ann@acme.com", [](auto& r, auto& c) { storage(r, c, "acme.com/x.txt", Access::Read); },
       true},
      {"storage list own folder", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "shared/acme.com", Access::List); }, true},
      {"storage other domain", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "shared/other.org/r1/photo.jpg", Access::Read); }, false},
      {"storage domain third", "ann@acme.com", [](auto& r, auto& c) { storage(r, c, "a/b/acme.com/x.txt", Access::Write); },
       false},
      {"storage list top folder", "ann@acme.com", [](auto& r, auto& c) { storage(r, c, "shared", Access::List); },
       false},
  });
}

// These two folders follow rules of their own. A path with the caller's company second, enough
// under shared, can be refused here, while a picture of another company can be read.
TEST(StorageRules, GroupAttachmentsForMembersAndPicturesForTheirOwners) {
  auto stored = std::make_shared<MemoryView>();
  // The caller, uid-1, comes second in the list, so a check that looked only at the first member
  // would fail. The groupName has to match the folder name in the path.
  stored->documents["acme.com/group_chat_name/grp_uids/g1"] = docAt(
      "acme.com/group_chat_name/grp_uids/g1", {{"groupName", "Team A"}, {"members", cloud::List{"uid-2", "uid-1"}}});
  // The paths to g2 below use its right name and company, which leaves the missing membership as
  // the reason for refusal.
  stored->documents["acme.com/group_chat_name/grp_uids/g2"] =
      docAt("acme.com/group_chat_name/grp_uids/g2", {{"groupName", "Others"}, {"members", cloud::List{"uid-2"}}});
  // Ends in a slash so that file names can be appended; the listing case spells the folder out
  // without it.
  const std::string uploads = "group_chats/acme.com/Team A/g1/uploads/";
  // The returned lambda outlives this call, so it takes the path over as its own. A reference to
  // the parameter would dangle by the time the case runs.
  auto at = [](std::string path, Access access) {
    return [path = std::move(path), access](auto& r, auto& c) { storage(r, c, path, access); };
  };

  expectVerdicts(
      {
          {"a member uploads", "ann@acme.com", at(uploads + "k3j2/report.pdf", Access::Write), true},
          {"a member uploads under a plain name", "ann@acme.com", at(uploads + "photo.png", Access::Write), true},
          {"a member looks an attachment up", "ann@acme.com", at(uploads + "k3j2/report.pdf", Access::Read), true},
          {"a member lists the uploads", "ann@acme.com", at("group_chats/acme.com/Team A/g1/uploads", Access::List),
           false},
          {"an upload to a group without the caller", "ann@acme.com",
           at("group_chats/acme.com/Others/g2/uploads/x.png", Access::Write), false},
          {"a look at a group without the caller", "ann@acme.com",
           at("group_chats/acme.com/Others/g2/uploads/x.png", Access::Read), false},
          {"an upload under another name of the group", "ann@acme.com",
           at("group_chats/acme.com/Team B/g1/uploads/x.png", Access::Write), false},
          {"an upload to a missing group", "ann@acme.com", at("group_chats/acme.com/Team A/g3/uploads/x.png", Access::Write),
           false},
          {"an upload to another company's folder with the same group", "ann@other.org",
           at(uploads + "x.png", Access::Write), false},
          {"a file beside the uploads", "ann@acme.com", at("group_chats/acme.com/Team A/g1/x.png", Access::Write), false},
          {"a file in the group's folder", "ann@acme.com", at("group_chats/acme.com/x.png", Access::Write), false},
          {"the group folders listed", "ann@acme.com", at("group_chats/acme.com", Access::List), false},

          {"the own picture uploaded", "ann@acme.com", at("profile_images/acme.com/uid-1.jpg", Access::Write), true},
          {"another's picture replaced", "ann@acme.com", at("profile_images/acme.com/uid-2.jpg", Access::Write), false},
          {"the own picture under another company", "ann@acme.com", at("profile_images/other.org/uid-1.jpg", Access::Write),
           false},
          {"the own picture under another name", "ann@acme.com", at("profile_images/acme.com/uid-1.png", Access::Write),
           false},
          {"a file in the pictures' folder", "ann@acme.com", at("profile_images/acme.com/uid-1/x.jpg", Access::Write),
           false},
          {"a colleague's picture looked up", "ann@acme.com", at("profile_images/acme.com/uid-2.jpg", Access::Read), true},
          {"a contact's picture of another company looked up", "ann@acme.com",
           at("profile_images/other.org/uid-9.jpg", Access::Read), true},
          {"the pictures listed", "ann@acme.com", at("profile_images/acme.com", Access::List), false},
      },
      stored);

  // Attachments are never replaced, pictures are, and only pictures have the image cap.
  Rules rules;
  // storageWrite takes no caller and these Rules have no store: the limits follow from the path
  // alone, apart from the question of who may write.
  const auto attachment = rules.storageWrite(cloud::Path::parse(uploads + "x.png"));
  EXPECT_TRUE(attachment.createOnly);
  // Zero stands for no image cap, not for a limit of zero bytes.
  EXPECT_EQ(attachment.maxBytes, 0u);
  const auto picture = rules.storageWrite(cloud::Path::parse("profile_images/acme.com/uid-1.jpg"));
  EXPECT_FALSE(picture.createOnly);
  // 10 shifted left by 20 bits is 10 × 1,048,576 = 10,485,760 bytes.
  EXPECT_EQ(picture.maxBytes, std::size_t{10} << 20);
  // Outside the attachments, an ordinary company file may be overwritten too.
  EXPECT_FALSE(rules.storageWrite(cloud::Path::parse("shared/acme.com/x.png")).createOnly);
}

}  // namespace
}  // namespace kovrel::server::testing
