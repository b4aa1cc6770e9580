/*
 * Keeps routes in the order they were added and scans them in that order, so of overlapping
 * patterns the first that fits both path and method wins.
 */
#include "http/router.h"

namespace kovrel::server::http {

void Router::add(Method method, std::string pattern, Handler handler, RouteOptions options) {
  bool prefix = pattern.size() >= 2 && pattern.ends_with("/*");
  if (prefix) pattern.resize(pattern.size() - 1);  // keep the trailing "/"
  _routes.push_back(Route{method, std::move(pattern), prefix, std::move(handler), options});
}

Router::Match Router::find(Method method, const std::string& path) const {
  Match match;
  for (const auto& route : _routes) {
    bool hit = route.prefix ? (path.size() > route.pattern.size() && path.starts_with(route.pattern))
                            : path == route.pattern;
    if (!hit) continue;
    match.pathKnown = true;
    if (route.method != method) continue;
    match.handler = &route.handler;
    match.options = &route.options;
    match.rest = route.prefix ? path.substr(route.pattern.size()) : std::string();
    return match;
  }
  return match;
}

}  // namespace kovrel::server::http
