#pragma once
// Whether the webviews may open WebKit's developer tools (the inspector). They show the page's
// scripts, storage and network traffic and let anyone at the keyboard run script in the page, so
// a release build offers them only to someone who started the app asking for them.

#include <span>
#include <string>
#include <string_view>

#include "config/app_context.h"

namespace vossel::config {

enum class BuildKind { release, test };

// The command-line switch that lets a release build open the developer tools.
inline constexpr std::string_view kDeveloperToolsSwitch = "--devtools";

// `arguments` are the ones after the program's name. A test build always offers the tools; a
// release build only when one argument is exactly kDeveloperToolsSwitch.
Toggle developer_tools(BuildKind build, std::span<const std::string> arguments);

}  // namespace vossel::config
