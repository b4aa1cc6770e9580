#pragma once

// What POST /v1/documents:commit and a live connection's commit message share: the body is read,
// checked against the rules for the caller and committed the same way, and answered the same way.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/caller.h"
#include "kovrel/cloud/write.h"
#include "rules/rules.h"
#include "store/document_store.h"

namespace kovrel::server {

// The largest commit body the HTTP route reads; a commit message on the live connection may be
// this large plus room for its "type" and "id".
inline constexpr std::size_t kCommitBodyLimit = 4 << 20;
inline constexpr std::size_t kCommitMessageLimit = kCommitBodyLimit + 256;

struct PreparedCommit {
  std::vector<cloud::Write> writes;
  std::vector<std::string> paths;  // of each write, for the answer
  CommitCheck check;
};

// Decodes the body's "writes" and checks them against the rules for `caller`; throws
// cloud::Error (invalid-argument, permission-denied, failed-precondition...) to refuse. The check
// it returns decides, inside the commit's transaction, what depends on stored state.
PreparedCommit prepareCommit(const Rules& rules, const Caller& caller, const nlohmann::json& body);

// {"version", "commitTime", "results": [{"path", "version" or null}]}: a result per write, the
// version its document has after the commit, null when it is gone.
nlohmann::json commitAnswer(const std::vector<std::string>& paths, const cloud::CommitResult& result);

}  // namespace kovrel::server
