/*
 * Starts helper programs with posix_spawn, remembers their process ids in a fixed table and
 * collects them without ever waiting for one to end. The two start methods check their program,
 * then meet in Impl::spawn, which first collects finished children to free table slots and then
 * launches with the attributes SpawnSetup prepared. SIGCHLD arrives through a signalfd, so the
 * signal has to be blocked before construction. The table has no lock, so starts and collections
 * must not overlap.
 */
#include "ui/port/native_helper_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/gnome_screenshot.h"
#include "common/stderr_line.h"

extern char** environ;

namespace Tesselink::Linux {
namespace {

// The position is the page index and the string is what follows --page on the command line, so
// reordering entries changes which page an index opens: 3 gives "daily_phrase".
constexpr std::array<std::string_view, 5> kSettingsPages = {"common", "skin", "clipboard",
                                                            "daily_phrase", "clipboard_options"};

// Signals a child must start with at their default disposition.
constexpr std::array<int, 6> kDefaultSignals = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT};

// The attributes and file actions of one start, destroyed with it.
class SpawnSetup {
public:
    // Failures are only recorded here. prepare turns them into ENOMEM, and the destructor destroys
    // only what was initialised.
    SpawnSetup() {
        actions_ready_ = posix_spawn_file_actions_init(&actions_) == 0;
        attributes_ready_ = posix_spawnattr_init(&attributes_) == 0;
    }
    ~SpawnSetup() {
        if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
        if (attributes_ready_) posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or the first error number of the set-up.
    int prepare(const std::optional<std::filesystem::path>& directory) {
        if (!actions_ready_ || !attributes_ready_) return ENOMEM;
        if (directory) {
            if (const int error =
                    posix_spawn_file_actions_addchdir_np(&actions_, directory->c_str()))
                return error;
        }
        // The host's sockets, eventfds and files stay with the host.
        if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return error;
        // A spawned program inherits the signal mask, and the host runs with SIGCHLD blocked.
        // Without this empty mask the helper would start with it blocked too.
        sigset_t none;
        sigemptyset(&none);
        if (const int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
        // An ignored signal stays ignored across exec, so a signal the host ignores would be
        // ignored by the helper as well unless reset here.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : kDefaultSignals) sigaddset(&defaults, signal);
        if (const int error = posix_spawnattr_setsigdefault(&attributes_, &defaults)) return error;
        // Group 0 makes the child leader of a new group numbered by its own pid, so a terminal's
        // Ctrl-C aimed at the host's group does not reach it.
        if (const int error = posix_spawnattr_setpgroup(&attributes_, 0)) return error;
        // The values set above take effect only when their flags are named here.
        return posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    bool actions_ready_ = false;
    bool attributes_ready_ = false;
};

bool executable_file(const std::filesystem::path& program) {
    if (!program.has_root_directory()) return false;
    std::error_code error;
    // Follows symbolic links, so a link to an executable passes. The regular-file test matters
    // because directories can also pass X_OK.
    const auto status = std::filesystem::status(program, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    return ::access(program.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string_view> settings_page_name(int page) {
    // The range is tested while the index is still signed; -1 converted to size_t would become a
    // huge subscript.
    if (page < 0 || page >= static_cast<int>(kSettingsPages.size())) return std::nullopt;
    return kSettingsPages[static_cast<std::size_t>(page)];
}

struct NativeHelperLauncher::Impl {
    std::filesystem::path settings_program;
    std::array<pid_t, kMaxChildren> children{};  // 0: a free slot
    int notification_fd = -1;

    // Empties the descriptor first and collects second. A child ending between the two steps
    // raises a new notification, so the next poll still wakes. Pending SIGCHLDs merge, so one
    // record may stand for several children; its content is ignored and the whole table is
    // checked.
    void reap() noexcept {
        while (notification_fd >= 0) {
            signalfd_siginfo record{};
            const ssize_t got = ::read(notification_fd, &record, sizeof record);
            if (got == static_cast<ssize_t>(sizeof record)) continue;
            if (got < 0 && errno == EINTR) continue;
            // Normally EAGAIN: the descriptor is non-blocking and now empty.
            break;
        }
        collect_children();
    }

    void collect_children() noexcept {
        for (pid_t& child : children) {
            if (child <= 0) continue;
            pid_t result = 0;
            do {
                // Waits on one known pid, not on -1, which would also take the exit status of
                // children started elsewhere in the host. A result of 0 means still running and
                // keeps the slot.
                result = ::waitpid(child, nullptr, WNOHANG);
            } while (result < 0 && errno == EINTR);
            // A child collected elsewhere is gone as well; other errors try again later.
            if (result == child || (result < 0 && errno == ECHILD)) child = 0;
        }
    }

    // 0 when the child runs, else an error number.
    int spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::optional<std::filesystem::path>& directory) noexcept {
        reap();
        pid_t* slot = nullptr;
        for (pid_t& child : children) {
            if (child == 0) {
                slot = &child;
                break;
            }
        }
        // With four children running, a fifth start ends here; had one just finished, the reap
        // above would have zeroed its slot.
        if (slot == nullptr) return EAGAIN;
        try {
            SpawnSetup setup;
            if (const int error = setup.prepare(directory)) return error;
            std::vector<char*> argv;
            argv.reserve(arguments.size() + 1);
            for (const std::string& argument : arguments) {
                // The pointers borrow from `arguments`, which outlives the posix_spawn call.
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            pid_t child = 0;
            // Takes the path as given, without a PATH search, and returns the error number instead
            // of setting errno.
            const int error = posix_spawn(&child, program.c_str(), setup.actions(),
                                          setup.attributes(), argv.data(), environ);
            // The pid is stored only on success, since a failed call leaves it unspecified.
            if (error == 0) *slot = child;
            return error;
        } catch (const std::bad_alloc&) {
            // The method is noexcept, so an escaping bad_alloc would terminate the host.
            return ENOMEM;
        }
    }
};

NativeHelperLauncher::NativeHelperLauncher(std::filesystem::path settings_program)
    : impl_(std::make_unique<Impl>()) {
    impl_->settings_program = std::move(settings_program);
    sigset_t mask;
    sigemptyset(&mask);
    // A null new set makes this a pure query. Unblocked, SIGCHLD would be delivered or discarded
    // normally instead of staying pending for the signalfd.
    if (pthread_sigmask(SIG_SETMASK, nullptr, &mask) != 0 || sigismember(&mask, SIGCHLD) != 1) {
        throw std::invalid_argument(
            "Host child notifications must be blocked before threads start");
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    impl_->notification_fd = ::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
    if (impl_->notification_fd < 0) {
        throw std::runtime_error("Host child notification descriptor unavailable");
    }
}

NativeHelperLauncher::~NativeHelperLauncher() {
    // One last non-blocking pass; running children are neither waited for nor signalled.
    impl_->reap();
    if (impl_->notification_fd >= 0) ::close(impl_->notification_fd);
}

int NativeHelperLauncher::notification_fd() const {
    return impl_->notification_fd;
}

void NativeHelperLauncher::reap() {
    impl_->reap();
}

void NativeHelperLauncher::collect_children() {
    impl_->collect_children();
}

bool NativeHelperLauncher::open_settings_page(int page) {
    try {
        const auto name = settings_page_name(page);
        if (!name) return false;
        const std::string program = impl_->settings_program.string();
        // The entry that asked has no status line of its own: the user finds the cause here.
        if (!executable_file(impl_->settings_program)) {
            write_stderr_line("Native Host: settings application unavailable: " + program +
                              " (not an executable file)");
            return false;
        }
        // The program path is also argv[0]. Without a directory the child keeps the host's working
        // directory.
        const int error = impl_->spawn(impl_->settings_program,
                                       {program, "--page", std::string(*name)}, std::nullopt);
        if (error > 0) {
            write_stderr_line("Native Host: cannot start the settings application: " + program +
                              " (" + std::strerror(error) + ")");
        }
        return error == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool NativeHelperLauncher::start_screenshot() {
    try {
        const GnomeScreenshot tool = find_gnome_screenshot();
        if (tool.status != GnomeScreenshot::Found) return false;
        std::optional<std::filesystem::path> directory;
        const char* home = std::getenv("HOME");
        // An unset or empty HOME leaves the directory unset, so the tool starts in the host's
        // working directory.
        if (home != nullptr && home[0] != '\0') directory = home;
        const int error = impl_->spawn(tool.path, {tool.path, "--interactive"}, directory);
        if (error != 0) {
            write_stderr_line("[截图快捷键] 无法启动 gnome-screenshot --interactive (errno=" +
                              std::to_string(error) + ")");
            return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Tesselink::Linux
