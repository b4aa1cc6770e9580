#pragma once

// File storage over HTTP (see cloud/PROTOCOL.md, "File storage"):
//   PUT /v1/storage/o/<path>          upload (streamed to a temporary file by the transport)
//   GET /v1/storage/meta/<path>       an object's metadata
//   GET /v1/storage/list/<folder>     the objects and sub-folders directly in a folder
//   GET /files/<path>?token=<token>   open: the bytes, for whoever holds the download address

#include <string>

#include <nlohmann/json.hpp>

#include "http/router.h"
#include "rules/rules.h"
#include "storage/file_storage.h"

namespace kovrel::server {

void registerStorageRoutes(http::Router& router, FileStorage& storage, const Rules& rules);

// {"path", "size", "contentType", "updated", "downloadUrl"}; `baseUrl` is "http(s)://host:port".
nlohmann::json objectJson(const StoredObject& object, const std::string& baseUrl);

}  // namespace kovrel::server
