/*
 * Finds the recogniser library beside the running executable, loads it once its file and entry
 * table pass the checks, and wraps its C functions in C++ objects. Loading gives an Impl with the
 * library handle and table; creating a provider adds the context, and opening a session hands the
 * library a config and callbacks whose user pointer is the session itself. Calls go out through
 * the table, and results come back through static bridge functions into the session's handlers.
 * Provider and sessions share the Impl, so the context outlasts the sessions opened on it.
 */
#include "speech/offline/native_offline_provider.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

#include "common/thread_signal_stack.h"
#include "common/unique_fd.h"
#include "platform/asr_offline/offline_build_identity.h"
#include "platform/asr_offline/offline_provider_abi.h"
#include "speech/runtime/offline_provider_probe.h"

namespace Tesselink::Linux::Asr {

namespace Abi = Tesselink::AsrOffline;

struct NativeOfflineProvider::Impl {
    void* library = nullptr;                  // the dlopen handle
    const OfflineProviderApi* api = nullptr;  // the library's, never written
    void* context = nullptr;                  // null until created

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // The context goes first, because destroy_context is code inside the library that dlclose may
    // unmap. A load that stopped early leaves api and context null, so just the library handle is
    // released; context is set after api, which makes the call through api valid here.
    ~Impl() {
        if (context) api->destroy_context(context);
        if (library) ::dlclose(library);
    }
};

namespace {

constexpr std::size_t kLinkBuffer = 4096;
constexpr std::size_t kMaxModelPathBytes = 4096;
constexpr std::size_t kMaxLanguageBytes = 64;

// Returns nullptr_t so that one `return fail(...)` converts to the shared_ptr type of either load
// or create.
std::nullptr_t fail(std::string* error, std::string_view text) {
    if (error) *error = std::string(text);
    return nullptr;
}

// Checked once at load, so the calls made through the table elsewhere need no null test of their
// own.
bool entries_present(const OfflineProviderApi& api) {
    return api.create_context && api.destroy_context && api.open && api.close && api.feed &&
           api.finish && api.cancel && api.run && api.release_model && api.release_memory;
}

}  // namespace

std::filesystem::path offline_provider_path() {
    char target[kLinkBuffer];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    // readlink cuts a long target without an error and writes no closing NUL. A result of 4096 may
    // therefore be a cut path and is refused, 4095 being the longest accepted, and the length is
    // passed on explicitly.
    if (length < 1 || static_cast<std::size_t>(length) >= kLinkBuffer) return {};
    return std::filesystem::path(std::string(target, static_cast<std::size_t>(length)))
               .parent_path() /
           kOfflineProviderFileName;
}

std::shared_ptr<NativeOfflineProvider::Impl> NativeOfflineProvider::load(std::string* error) {
    const std::filesystem::path path = offline_provider_path();
    if (path.empty()) return fail(error, kOfflineProviderAbsent);
    // The file checked is the file loaded: one descriptor, opened without following a
    // link, its status taken from the descriptor and the library loaded through it.
    // O_NONBLOCK keeps a FIFO in its place from hanging the open.
    int raw = -1;
    // A signal can interrupt open with EINTR, which is retried; any other error leaves raw
    // negative and is turned away by the descriptor check below.
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    const UniqueFd fd(raw);
    struct stat library {};
    struct stat executable {};
    // The library must be a regular file with the executable's owner, and may be writable by group
    // or others just where the executable is too. With the library at 0775 and the executable at
    // 0755 the mask leaves 0020 and the load is refused; with both at 0775 it leaves 0.
    if (!fd.valid() || ::fstat(fd.get(), &library) != 0 || !S_ISREG(library.st_mode) ||
        ::stat("/proc/self/exe", &executable) != 0 || library.st_uid != executable.st_uid ||
        (library.st_mode & ~executable.st_mode & 0022) != 0) {
        return fail(error, kOfflineProviderAbsent);
    }
    auto impl = std::make_shared<Impl>();
    // This name exists as long as the descriptor is open, so fd has to outlive the dlopen call.
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd.get());
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // instead of a later call in the middle of a session.
    impl->library = ::dlopen(by_descriptor.c_str(), RTLD_NOW);
    if (!impl->library) return fail(error, kOfflineProviderUnavailable);
    const auto query =
        reinterpret_cast<OfflineProviderQuery>(::dlsym(impl->library, Abi::kQuerySymbol));
    if (!query) return fail(error, kOfflineProviderEntryUnavailable);
    const OfflineProviderApi* api = query(Abi::kAbiVersion, Abi::kApiSize, Abi::kConfigSize,
                                          Abi::kCallbacksSize, Abi::kBuildIdentity);
    // The order matters: the entries are read after the size has matched, so no field is looked up
    // in a table of another layout.
    if (!api || api->struct_size != Abi::kApiSize || api->version != Abi::kAbiVersion ||
        !entries_present(*api)) {
        return fail(error, kOfflineProviderMismatch);
    }
    impl->api = api;
    if (error) error->clear();
    return impl;
}

std::shared_ptr<NativeOfflineProvider> NativeOfflineProvider::create(std::string* error) {
    std::shared_ptr<Impl> impl = load(error);
    if (!impl) return nullptr;
    // A library can load properly and still report no capabilities. No context is requested then,
    // and returning drops the last reference to impl, which unloads the library.
    if (impl->api->capabilities == 0) return fail(error, kOfflineRecognitionUnavailable);
    impl->context = impl->api->create_context();
    if (!impl->context) return fail(error, kOfflineProviderContextUnavailable);
    if (error) error->clear();
    return std::make_shared<NativeOfflineProvider>(std::move(impl));
}

NativeOfflineProvider::NativeOfflineProvider(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The library's callbacks, each a plain function that lets nothing escape into C.
struct NativeOfflineSession::Bridges {
    // The pointer is the one open_session stored in callbacks.user. It stays good while the
    // library session is open, since the session's destructor closes the handle before its members
    // go.
    static NativeOfflineSession& session(void* user) {
        return *static_cast<NativeOfflineSession*>(user);
    }
    // A predicate that throws counts as "not punctuation". It is not tested for being empty,
    // because open_session refuses an empty one.
    static std::uint8_t is_punctuation(void* user, std::uint16_t unit) noexcept {
        try {
            return session(user).is_punctuation_(static_cast<char16_t>(unit)) ? 1 : 0;
        } catch (...) {
            return 0;
        }
    }
    static void on_ready(void* user) noexcept {
        try {
            if (session(user).on_ready_) session(user).on_ready_();
        } catch (...) {
        }
    }
    static void on_status(void* user, std::int32_t code, std::int32_t flag, std::uint64_t a,
                          std::uint64_t b, std::uint64_t value) noexcept {
        try {
            if (session(user).on_status_) {
                session(user).on_status_(code, flag != 0, a, b, static_cast<unsigned long>(value));
            }
        } catch (...) {
        }
    }
    static void on_counters(void* user, std::uint64_t first, std::uint64_t second) noexcept {
        try {
            if (session(user).on_counters_) session(user).on_counters_(first, second);
        } catch (...) {
        }
    }
    static void on_text(void* user, const std::uint16_t* units, std::uint32_t count,
                        std::int32_t final_text) noexcept {
        try {
            if (!session(user).on_text_) return;
            // The units are copied into a string of the handler's own, so it may keep the text
            // after the callback returns. With a count of 0 the pointer is not read and the
            // handler gets an empty text.
            std::u16string text;
            if (count > 0) text.assign(reinterpret_cast<const char16_t*>(units), count);
            session(user).on_text_(std::move(text), final_text != 0);
        } catch (...) {
        }
    }
    static void on_error(void* user, std::uint32_t kind, std::uint32_t detail) noexcept {
        try {
            if (session(user).on_error_)
                session(user).on_error_(OfflineProviderError{kind, detail});
        } catch (...) {
        }
    }
};

std::unique_ptr<NativeOfflineSession> NativeOfflineProvider::open_session(
    const std::filesystem::path& model, const std::string& language, std::uint32_t option_value,
    bool option_flag, std::function<bool(char16_t)> is_punctuation,
    OfflineSessionHandlers handlers) {
    const std::string path = model.native();
    // The size limits also keep the casts to 32-bit lengths below exact. A NUL inside either
    // string would make its C string end before the length given with it.
    if (path.empty() || path.size() > kMaxModelPathBytes || path.find('\0') != std::string::npos ||
        language.empty() || language.size() > kMaxLanguageBytes ||
        language.find('\0') != std::string::npos || !is_punctuation) {
        return nullptr;
    }
    if (!impl_ || !impl_->context) return nullptr;
    // Built before the library's open because its address becomes the callbacks' user pointer. The
    // constructor is private, so make_unique could not reach it.
    std::unique_ptr<NativeOfflineSession> session(
        new NativeOfflineSession(impl_, std::move(is_punctuation), std::move(handlers)));

    OfflineSessionConfig config{};
    config.struct_size = Abi::kConfigSize;
    config.model_path = path.c_str();
    config.model_path_length = static_cast<std::uint32_t>(path.size());
    config.language = language.c_str();
    config.language_length = static_cast<std::uint32_t>(language.size());
    config.option_value = option_value;
    config.option_flag = option_flag ? 1 : 0;

    OfflineSessionCallbacks callbacks{};
    callbacks.struct_size = Abi::kCallbacksSize;
    callbacks.user = session.get();
    callbacks.is_punctuation = &NativeOfflineSession::Bridges::is_punctuation;
    callbacks.on_ready = &NativeOfflineSession::Bridges::on_ready;
    callbacks.on_status = &NativeOfflineSession::Bridges::on_status;
    callbacks.on_counters = &NativeOfflineSession::Bridges::on_counters;
    callbacks.on_text = &NativeOfflineSession::Bridges::on_text;
    callbacks.on_error = &NativeOfflineSession::Bridges::on_error;

    session->handle_ = impl_->api->open(impl_->context, &config, &callbacks);
    // The session is destroyed here with a null handle, so its destructor neither cancels nor
    // closes anything.
    if (!session->handle_) return nullptr;
    return session;
}

void NativeOfflineProvider::release_model() {
    // The public constructor accepts an Impl that is null or, as load returns it, has no context;
    // the call then does nothing.
    if (impl_ && impl_->context) impl_->api->release_model(impl_->context);
}

void NativeOfflineProvider::release_memory() {
    if (impl_ && impl_->context) impl_->api->release_memory(impl_->context);
}

NativeOfflineSession::NativeOfflineSession(std::shared_ptr<NativeOfflineProvider::Impl> provider,
                                           std::function<bool(char16_t)> is_punctuation,
                                           OfflineSessionHandlers handlers)
    : provider_(std::move(provider)),
      is_punctuation_(std::move(is_punctuation)),
      on_ready_(std::move(handlers.on_ready)),
      on_status_(std::move(handlers.on_status)),
      on_counters_(std::move(handlers.on_counters)),
      on_text_(std::move(handlers.on_text)),
      on_error_(std::move(handlers.on_error)) {}

NativeOfflineSession::~NativeOfflineSession() {
    if (handle_) {
        // Also after finish or a run that has returned: the library accepts it, and it
        // is what ends a run that is still going.
        provider_->api->cancel(handle_);
        // The join has to come before close: the thread may still be inside run with this handle,
        // and its callbacks use this object's members.
        if (thread_.joinable()) thread_.join();
        provider_->api->close(handle_);
    }
    if (thread_.joinable()) std::terminate();
}

void NativeOfflineSession::start() {
    // Assigning to a std::thread that is still joinable would terminate the process; this test
    // prevents that. The flag is not reset by join, so a session runs once.
    if (started_) throw std::logic_error(std::string(kOfflineSessionAlreadyStarted));
    const OfflineProviderApi* api = provider_->api;
    void* handle = handle_;
    thread_ = start_thread("asr-offline", [api, handle] { api->run(handle); });
    // Set after the thread exists, so a start_thread that throws leaves the session startable.
    started_ = true;
}

bool NativeOfflineSession::feed(const void* pcm, std::size_t byte_count) {
    return provider_->api->feed(handle_, pcm, byte_count) != 0;
}

void NativeOfflineSession::finish() {
    provider_->api->finish(handle_);
}

void NativeOfflineSession::cancel() {
    provider_->api->cancel(handle_);
}

void NativeOfflineSession::join() {
    // Makes a join before start, or a second one, harmless. std::thread has no locking of its own,
    // so two threads must not join at the same time.
    if (thread_.joinable()) thread_.join();
}

OfflineProviderProbe probe_offline_provider() {
    OfflineProviderProbe probe;
    probe.abi = Abi::kAbiVersion;
    probe.expected_build = Abi::kBuildIdentity;
    // Loading only: the runtime check never asks the library for a context.
    if (const auto impl = NativeOfflineProvider::load(&probe.error)) {
        probe.loadable = true;
        probe.recognition_available = impl->api->capabilities != 0;
    }
    return probe;
}

}  // namespace Tesselink::Linux::Asr
