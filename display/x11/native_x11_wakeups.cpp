#include "display/x11/native_x11_wakeups.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "display/x11/native_x11_pending.h"
#include "display/x11/xcb_reply_routines.h"
#include "ui/port/native_helper_launcher.h"

namespace Tesselink::X11 {

NativeX11Wakeups::NativeX11Wakeups(const std::filesystem::path& settings_program)
    : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_fd_.valid()) throw std::runtime_error("native display eventfd");
    if (!settings_program.empty())
        launcher_ = std::make_unique<Linux::NativeHelperLauncher>(settings_program);
}

NativeX11Wakeups::~NativeX11Wakeups() = default;

void NativeX11Wakeups::wake() const {
    wake_thread(wake_fd_.get());
}

void NativeX11Wakeups::serve_helpers(const NativeX11Pending& taken) {
    if (!launcher_) return;
    if (taken.settings_page) (void)launcher_->open_settings_page(*taken.settings_page);
    if (taken.screenshot) (void)launcher_->start_screenshot();
    // The notifications are read where the wait finds them: reading them on every turn
    // would cost each frame a call that finds none.
    launcher_->collect_children();
}

void NativeX11Wakeups::wait_for_wake() {
    if (X11::wait_for_wake(wake_fd_.get(), launcher_ ? launcher_->notification_fd() : -1, -1) &&
        launcher_)
        launcher_->reap();
}

NativeX11Wakeups::Woken NativeX11Wakeups::wait(int x_fd, int timeout_ms) {
    pollfd fds[3] = {{wake_fd_.get(), POLLIN, 0},
                     {x_fd, POLLIN, 0},
                     {launcher_ ? launcher_->notification_fd() : -1, POLLIN, 0}};
    if (::poll(fds, 3, timeout_ms) < 0) return errno == EINTR ? Woken::kWoken : Woken::kPollFailed;
    if ((fds[0].revents & POLLIN) != 0) {
        // One read takes the whole count; a wake after it leaves the descriptor ready
        // for the next poll, so a second read would only come back empty.
        std::uint64_t count = 0;
        while (::read(wake_fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    if (launcher_ && (fds[2].revents & POLLIN) != 0) launcher_->reap();
    if ((fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Woken::kDisplayHungUp;
    return Woken::kWoken;
}

}  // namespace Tesselink::X11
