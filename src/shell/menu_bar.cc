/*
 * Builds the menu bar as plain values, afresh on each call and with no shared state, so a caller
 * may change its copy freely; run_native_shell's set-up passes the result straight to the desktop.
 */
#include "shell/menu_bar.h"

namespace threadmere {

MenuBar application_menu_bar() {
  // About has an empty action and is thus inert. An empty last field, as in Zoom, means no
  // shortcut.
  return {
      Menu{"",
           {
               MenuItem{"About Threadmere", "", ""},
               MenuItem::separator(),
               MenuItem{"Quit Threadmere", TERMINATE_ACTION, "q"},
           }},
      Menu{"File", {MenuItem{"Open Archive…", OPEN_ARCHIVE_ACTION, "o"}}},
      // No Undo or Redo: the page has nothing to undo.
      Menu{"Edit",
           {
               MenuItem{"Select All", SELECT_ALL_ACTION, "a"},
               MenuItem{"Copy", COPY_ACTION, "c"},
               MenuItem{"Paste", PASTE_ACTION, "v"},
               MenuItem{"Cut", CUT_ACTION, "x"},
           }},
      Menu{"Window",
           {
               MenuItem{"Minimize", MINIATURIZE_ACTION, "m"},
               MenuItem{"Zoom", ZOOM_ACTION, ""},
           }},
  };
}

}  // namespace threadmere
