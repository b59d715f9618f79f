// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of the way to root, made once at start.
#include "route.h"

#include <unistd.h>

namespace {

bool rootSelf()
{
    return geteuid() == 0;
}

} // namespace

std::unique_ptr<Route> routeChoose(CreationView& view)
{
    return rootSelf() ? routeSelfMake(view) : routeHelperMake(view);
}
