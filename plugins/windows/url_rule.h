#pragma once

#include <string_view>

namespace kovrel::plugins::windows {

// True exactly for an absolute http or https address with a host (scheme compared
// case-insensitively): the only addresses the URL launcher hands to the system. Local paths,
// program names, shares, file:, javascript:, mailto: and the like are refused.
bool IsLaunchableUrl(std::string_view url);

}  // namespace kovrel::plugins::windows
