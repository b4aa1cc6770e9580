#pragma once

// The document REST routes: POST /v1/documents:get, :query and :commit (see cloud/PROTOCOL.md).

#include "http/router.h"
#include "rules/rules.h"
#include "store/document_store.h"

namespace kovrel::server {

// `store` and `rules` must outlive the router.
void registerDocumentRoutes(http::Router& router, DocumentStore& store, const Rules& rules);

}  // namespace kovrel::server
