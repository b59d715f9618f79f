// SPDX-License-Identifier: GPL-3.0-or-later
// How the window's commands reach root, one call each: in this process as
// root (route_self.cpp), or by the helper through pkexec (route_helper.cpp).
#pragma once

#include "creation_view.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class Route {
public:
    virtual ~Route() = default;
    // 0 when a command can reach root; the cause when it cannot.
    virtual int cause() = 0;
    // Starts a mount of sizeMb with the start-up choice automatic, once the
    // view has begun: its progress, and at its end finish(), go to the view.
    // mounted once started, else why it could not be.
    virtual Report mount(int sizeMb, bool automatic) = 0;
    // Stops swap on the swap file and saves the start-up choice.
    virtual Report unmount(bool automatic) = 0;
    // Stops swap on the swap file and removes it.
    virtual Report remove() = 0;
    // Cancels the creation under way.
    virtual void cancel() = 0;
    // At exit: a creation under way is cancelled, and waited for until what
    // it wrote is removed.
    virtual void end() = 0;
};

// The way for this process, reporting to view.
std::unique_ptr<Route> routeChoose(CreationView& view);
std::unique_ptr<Route> routeSelfMake(CreationView& view, const Locations& loc = fixedLocations);
// Through loc's pkexec and helper.
std::unique_ptr<Route> routeHelperMake(CreationView& view, const Locations& loc = fixedLocations);

// The in-process worker's pause after each block; the device's card wants one second.
extern std::chrono::milliseconds createPause;
// Makes the in-process worker's thread; throws std::system_error as std::thread does.
extern std::function<std::thread(void (*)(int), int)> threadMake;
