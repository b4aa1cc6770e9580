#pragma once

// The people of the page benchmarks: accounts of one company on the benchmark's own kovrel-cloud,
// joined as people join (the first registers the company and administers it, and creates the
// others' accounts), each signed in on an App of its own with its account record written.

#include <QString>
#include <QTemporaryDir>

#include <memory>

#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/test_clock.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "support/cloud_test.h"
#include "support/company_joining.h"
#include "support/test_context.h"

namespace kovrel::bench {

struct Person {
  std::unique_ptr<cloud::client::App> app;
  cloud::client::User user;
  std::unique_ptr<app::testing::TestContext> context;
};

class BenchCompany {
 public:
  BenchCompany(cloud::client::testing::TestServer& server, toolkit::TestClock& clock)
      : _server(server), _joining(server, cloud::client::testing::kPassword), _clock(clock) {}

  // `name`@acme-bench.com, first name `name`, last name "Bench", with `extra` in its record.
  Person join(const QString& name, bool administrator, cloud::Map extra = {}) {
    Person p;
    p.app = std::make_unique<cloud::client::App>(
        cloud::client::testing::optionsFor(QString::fromStdString(_server.url())), _folder.filePath(name));
    p.user = _joining.join(*p.app, name + QStringLiteral("@acme-bench.com"), administrator);
    cloud::Map record = std::move(extra);
    record[app::records::kUid] = p.user.uid.toStdString();
    record[app::records::kEmail] = p.user.email.toStdString();
    record[app::records::kFirstName] = name.toStdString();
    record[app::records::kLastName] = "Bench";
    record[app::records::kIsAdmin] = administrator;
    cloud::client::testing::run(
        p.app->database().doc(app::records::userRecordPath(p.user.uid, p.user.email)).set(std::move(record)));
    p.context = std::make_unique<app::testing::TestContext>(*p.app, _clock);
    return p;
  }

 private:
  cloud::client::testing::TestServer& _server;
  cloud::client::testing::CompanyJoining _joining;
  QTemporaryDir _folder;
  toolkit::TestClock& _clock;
};

}  // namespace kovrel::bench
