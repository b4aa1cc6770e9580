#include "storage/routes.h"

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::server {

namespace {

using http::Method;
using http::Request;
using http::Response;
using Access = Rules::StorageAccess;

constexpr const char* kFilesPrefix = "/files/";

cloud::Path objectPath(const Request& request) {
  auto path = cloud::Path::parse(request.routeRest);
  if (path.isRoot()) throw cloud::Error(cloud::code::kInvalidArgument, "An object needs a path.");
  return path;
}

}  // namespace

nlohmann::json objectJson(const StoredObject& object, const std::string& baseUrl) {
  return {
      {"path", object.path.str()},
      {"size", object.size},
      {"contentType", object.contentType},
      {"updated", cloud::wire::formatTimestamp(object.updated)},
      {"downloadUrl", baseUrl + kFilesPrefix + percentEncodePath(object.path) + "?token=" + object.downloadToken},
  };
}

void registerStorageRoutes(http::Router& router, FileStorage& storage, const Rules& rules) {
  http::RouteOptions upload;
  upload.streamBody = true;
  upload.bodyLimit = storage.maxObjectBytes();

  router.add(
      Method::Put, "/v1/storage/o/*",
      [&storage, &rules](Request& request) -> boost::asio::awaitable<Response> {
        const auto path = objectPath(request);
        rules.checkStorage(request.requireCaller(), path, Access::Write);
        const auto write = rules.storageWrite(path);
        const PutOptions options{.createOnly = write.createOnly, .maxBytes = write.maxBytes};
        const auto* contentType = request.header("content-type");
        const std::string type = normalizeContentType(contentType ? *contentType : std::string());
        try {
          const StoredObject object = request.bodyFile.empty() ? storage.putBytes(path, request.body, type, options)
                                                               : storage.put(path, request.bodyFile, type, options);
          co_return Response::json(objectJson(object, request.baseUrl));
        } catch (const cloud::Error& error) {
          // The transport refuses a declared length over the limit before reading; this catches a
          // body that only turned out too large (no length given), with the same answer.
          if (error.code() != cloud::code::kResourceExhausted) throw;
          co_return Response::json(cloud::wire::errorBody(error.code(), error.what()), 413);
        }
      },
      upload);

  router.add(Method::Get, "/v1/storage/meta/*", [&storage, &rules](Request& request) -> boost::asio::awaitable<Response> {
    const auto path = objectPath(request);
    rules.checkStorage(request.requireCaller(), path, Access::Read);
    auto object = storage.find(path);
    if (!object) throw cloud::Error(cloud::code::kNotFound, "No object at " + path.str() + ".");
    co_return Response::json(objectJson(*object, request.baseUrl));
  });

  auto list = [&storage, &rules](Request& request) -> boost::asio::awaitable<Response> {
    const auto folder = cloud::Path::parse(request.routeRest);
    rules.checkStorage(request.requireCaller(), folder, Access::List);
    const auto listing = storage.list(folder);
    nlohmann::json items = nlohmann::json::array();
    for (const auto& object : listing.items) items.push_back(objectJson(object, request.baseUrl));
    nlohmann::json prefixes = nlohmann::json::array();
    for (const auto& prefix : listing.prefixes) prefixes.push_back(prefix.str());
    co_return Response::json({{"items", std::move(items)}, {"prefixes", std::move(prefixes)}});
  };
  router.add(Method::Get, "/v1/storage/list/*", list);
  router.add(Method::Get, "/v1/storage/list", list);  // the root folder

  http::RouteOptions open;
  open.open = true;
  router.add(
      Method::Get, std::string(kFilesPrefix) + "*",
      [&storage](Request& request) -> boost::asio::awaitable<Response> {
        const auto path = objectPath(request);
        auto token = request.query.find("token");
        // A missing object is refused like a wrong token, so that the answer does not tell a
        // stranger which paths exist.
        std::optional<StoredObject> object;
        if (token != request.query.end()) object = storage.findForDownload(path, token->second);
        if (!object) throw cloud::Error(cloud::code::kPermissionDenied, "This download address is not valid.");

        Response response;
        response.contentType = object->contentType;
        response.filePath = object->file;
        response.headers.emplace_back("Content-Disposition", inlineContentDisposition(object->path));
        // Uploaded bytes are shown as what they claim to be, never sniffed into something else,
        // and an uploaded page runs in a sandbox with no access to this origin.
        response.headers.emplace_back("X-Content-Type-Options", "nosniff");
        response.headers.emplace_back("Content-Security-Policy", "sandbox");
        // The same address serves the new bytes after a replacement.
        response.headers.emplace_back("Cache-Control", "private, no-cache");
        co_return response;
      },
      open);
}

}  // namespace kovrel::server
