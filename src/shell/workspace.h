// A Workspace asks the desktop to open things (a URL in the default browser,
// a file, a folder). Its users include no platform header; tests pass a fake.
#pragma once

#include <memory>
#include <string_view>

namespace threadmere {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Throws when the desktop cannot be asked.
  virtual void open_url(std::string_view url) = 0;
};

// On Linux: xdg-open, started without a shell.
std::unique_ptr<Workspace> make_platform_workspace();

}  // namespace threadmere
