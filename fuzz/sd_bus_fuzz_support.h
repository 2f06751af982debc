#pragma once

#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstdlib>

// A bus object that can make messages without a daemon: started on one end of
// a socket pair, never sent on.
inline sd_bus* fuzz_message_bus() {
    static sd_bus* bus = [] {
        int fds[2];
        sd_bus* made = nullptr;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0 ||
            sd_bus_new(&made) < 0 || sd_bus_set_fd(made, fds[0], fds[0]) < 0 ||
            sd_bus_start(made) < 0) {
            std::abort();
        }
        return made;
    }();
    return bus;
}
