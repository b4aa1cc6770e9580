// The rules of a company's records that no other area claims: its members read, list and write
// them (groups so far). Each area that takes a kind of record narrows what is left here.

#include "rules/area.h"

namespace kovrel::server::rules::company {

const KindRules kRecord{
    .get = requireOwnCompany,
    .query = [](const Caller& caller, const cloud::Query&, const Target& collection, ReadView&) {
      requireOwnCompany(caller, collection);
    },
    .write = [](const Caller& caller, const cloud::Write&, const Target& document) {
      requireOwnCompany(caller, document);
    },
};

}  // namespace kovrel::server::rules::company
