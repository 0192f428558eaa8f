// The HTTP application: the guard that admits only requests addressed to our
// own loopback authority, the route table, the handlers that turn refusals
// into problem payloads, and the headers that every response carries. It
// keeps no state between requests. It borrows the analysis (and through it
// the archive) it serves, which must outlive it. handle() may be called from
// several threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/conversation_analysis.h"
#include "service/http_message.h"
#include "service/router.h"

namespace threadmere {

class PermissionActionService;  // the system actions, where the platform has them

// Where the page and its static files live.
struct ResourcePaths {
  std::filesystem::path template_dir;
  std::filesystem::path assets_dir;
  static ResourcePaths under(const std::filesystem::path& base_dir) {
    return {base_dir / "templates", base_dir / "assets"};
  }
};

class HttpApp {
 public:
  HttpApp(ConversationAnalysis& analysis, std::optional<std::string> expected_authority,
          PermissionActionService* permission_actions, ResourcePaths resources);

  void add_route(std::string method, std::string_view pattern, RouteHandler handler) {
    router_.add(std::move(method), pattern, std::move(handler));
  }

  // Guard, route, handler, headers. Never throws.
  HttpResponse handle(const HttpRequest& request) const;

  ConversationAnalysis& analysis() const { return analysis_; }
  const Archive& archive() const { return analysis_.archive(); }
  PermissionActionService* permission_actions() const { return permission_actions_; }
  const ResourcePaths& resources() const { return resources_; }

 private:
  bool restrict_to_local_app(const HttpRequest& request) const;
  HttpResponse route(const HttpRequest& request) const;

  ConversationAnalysis& analysis_;
  std::optional<std::string> expected_authority_;
  PermissionActionService* permission_actions_;
  ResourcePaths resources_;
  Router router_;
};

// Sets Cache-Control "no-store" and X-Content-Type-Options "nosniff".
void disable_sensitive_caching(HttpResponse& response);

// The generic status-500 page: no detail of what failed.
HttpResponse generic_error_page();

// The application with the page, static-file and current API routes.
std::unique_ptr<HttpApp> create_app(ConversationAnalysis& analysis,
                                    std::optional<std::string> expected_authority = std::nullopt,
                                    PermissionActionService* permission_actions = nullptr,
                                    ResourcePaths resources = ResourcePaths{});

}  // namespace threadmere
