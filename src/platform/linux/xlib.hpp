#pragma once
// Every X header the Linux platform code uses, included in one place: Xlib defines a macro
// named Status, which would turn our own Status type into int. It is removed here, after all
// X headers have been read; include X headers only through this file.

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status
