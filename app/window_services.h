#pragma once
// The services to the windows are members of the application object (app/application.h, defined
// in window_services.cpp); this header gathers what their callers need beside it.
#include "app/application.h"
#include "app/desktop_services.h"
#include "app/dialog_helpers.h"
#include "app/pane_ports.h"
