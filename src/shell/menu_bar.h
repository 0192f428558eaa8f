// The application's menu bar as data: top-level items, each with a submenu
// of items that send an action (named by its selector, "copy:") when chosen
// or when their key equivalent is pressed with the platform's command key.
// The platform layer turns this description into real menus.
#pragma once

#include <string>
#include <vector>

namespace threadmere {

struct MenuItem {
  std::string title;
  std::string action;          // empty: choosing the item does nothing
  std::string key_equivalent;  // empty: none
  bool is_separator = false;

  static MenuItem separator() { return MenuItem{{}, {}, {}, true}; }
  bool operator==(const MenuItem&) const = default;
};

struct Menu {
  std::string title;  // empty for the application menu, which the platform names
  std::vector<MenuItem> items;
  bool operator==(const Menu&) const = default;
};

using MenuBar = std::vector<Menu>;

inline constexpr const char* APPLICATION_NAME = "Threadmere";

// Actions the platform layer must understand.
inline constexpr const char* TERMINATE_ACTION = "terminate:";
inline constexpr const char* SELECT_ALL_ACTION = "selectAll:";
inline constexpr const char* COPY_ACTION = "copy:";
inline constexpr const char* PASTE_ACTION = "paste:";
inline constexpr const char* CUT_ACTION = "cut:";
inline constexpr const char* MINIATURIZE_ACTION = "performMiniaturize:";
inline constexpr const char* ZOOM_ACTION = "performZoom:";
// Left to the application (DesktopPlatform::set_action_handler).
inline constexpr const char* OPEN_ARCHIVE_ACTION = "openArchive:";

// The application menu (About, separator, Quit), File, Edit and Window, in order.
MenuBar application_menu_bar();

}  // namespace threadmere
