#pragma once
// xcb's XKB header, which names a structure member `explicit`, a C++ keyword: renamed while the
// header is read. Include this instead of <xcb/xkb.h>.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
