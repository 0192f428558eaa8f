// The interface lives with the service that calls it; the shell implements it.
#pragma once

#include "service/permission_action_service.h"
