// A PermissionActionService performs the three recovery actions that the page
// offers when the Messages database cannot be read for want of Full Disk
// Access: open that list in the system settings, reveal the application
// bundle, relaunch the application. The actions take nothing from the request.
// The HTTP application borrows one service for the life of the process and
// may call it from several request workers at once. The platform implements it (the
// shell); this header names no platform facility.
#pragma once

#include <stdexcept>

namespace threadmere {

// The action cannot be performed on this system; the route answers 409.
class ActionUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PermissionActionService {
 public:
  virtual ~PermissionActionService() = default;

  // Each returns on success and throws ActionUnavailableError when this
  // system cannot do it; any other failure is unexpected and reaches the route.
  virtual void open_full_disk_access() = 0;
  virtual void reveal_app() = 0;
  // Returns as soon as the relaunch is scheduled; the process ends a moment later.
  virtual void relaunch_app() = 0;
};

}  // namespace threadmere
