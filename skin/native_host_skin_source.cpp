/*
 * Captures one consistent set of skin inputs: preferences, light or dark appearance, and the skin
 * package. `capture` notes the revision and any pending menu choice under source_mutex, reads the
 * files without holding it, then checks that nothing moved and throws if something did.
 * `select_menu_skin` validates a choice, publishes it as pending, raises the revision and wakes
 * the owner; a later capture applies that choice over the saved one. source_mutex guards the state
 * that both share, while selection_mutex keeps menu choices in sequence.
 */
#include "skin/native_host_skin_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "common/ini_document.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "skin/native_host_skin_source_impl.h"
#include "skin/native_skin_wake.h"
#include "skin/skin_file.h"
#include "skin/skin_preferences.h"
#include "skin/toolbar_settings_store.h"

namespace Tesselink::Linux {
namespace {

constexpr std::size_t kMaxSkinIdUnits = 128;
constexpr auto kPortalWait = std::chrono::milliseconds(500);
constexpr std::string_view kGlassSkin = "builtin.glass.portable";
constexpr int kLightAppearance = 0;

using Options = NativeHostSkinSource::Options;

// One stat by path, following links: the result, or the errno.
struct PathStatus {
    struct stat status {};
    int error = 0;

    [[nodiscard]] bool present() const { return error == 0; }
    // Other errors, such as a denied directory, count as neither present nor missing, so callers
    // can tell an absent file from one that could not be examined.
    [[nodiscard]] bool missing() const { return error == ENOENT || error == ENOTDIR; }
};

PathStatus stat_path(const std::string& path) {
    PathStatus result;
    if (::stat(path.c_str(), &result.status) != 0) result.error = errno;
    return result;
}

// The later look agrees with the earlier one: the same file, or still none.
bool unchanged(const PathStatus& before, const PathStatus& now) {
    if (before.present()) return now.present() && same_file_identity(before.status, now.status);
    return now.missing();
}

// Runs before Impl is built, so a null wake, a zero bound or one above the maximum throws before
// any member exists.
Options checked(Options options, const std::shared_ptr<NativeSkinWake>& wake) {
    if (!wake || options.package_byte_bound == 0 ||
        options.package_byte_bound > kMaxSkinPackageBound) {
        throw std::invalid_argument(kSkinSourcePolicyRequired);
    }
    return options;
}

std::string appearance_path(const std::string& preferences_path) {
    return (std::filesystem::path(preferences_path).parent_path() / kAppearanceFileName).string();
}

// A negative descriptor is ignored. Only a write interrupted by a signal is retried; other errors
// are dropped.
void signal_watch_thread(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace

// `options` is already moved from when receipts and locations are built, so they read the members
// instead. Those members must therefore be declared before them.
NativeHostSkinSource::Impl::Impl(Options options, std::shared_ptr<NativeSkinWake> wake)
    : preferences_path(std::move(options.preferences_path)),
      skin_file(std::move(options.locations.skin_file)),
      directories(std::move(options.locations.directories)),
      package_byte_bound(options.package_byte_bound),
      admission(std::move(options.admission)),
      watched_files(std::move(options.watched_files)),
      owner_wake(std::move(wake)),
      receipts(preferences_path),
      locations{skin_file, directories},
      menu_entries{{"", L"默认皮肤", false}, {std::string(kGlassSkin), L"通透玻璃", false}} {}

// Call with source_mutex held. The flag is shared with the state of the capture that made it, so
// its holders see the change.
void NativeHostSkinSource::Impl::expire_current_token() {
    if (capture_token) capture_token->store(false);
}

NativeHostSkinSource::NativeHostSkinSource(Options options,
                                           std::shared_ptr<NativeSkinWake> owner_wake)
    : impl_(std::make_unique<Impl>(checked(std::move(options), owner_wake), owner_wake)) {
    (void)impl_->receipts.sweep_temporaries();
}

NativeHostSkinSource::~NativeHostSkinSource() {
    impl_->stop_watching();
}

NativeSkinCapture NativeHostSkinSource::capture(const NativeSkinCaptureRequest& request) {
    Impl& impl = *impl_;
    NativeSkinCaptureState state;
    state.token = request.token;
    std::shared_ptr<std::atomic<bool>> token = std::make_shared<std::atomic<bool>>(true);
    {
        // Revision and selection are taken under one lock because select_menu_skin changes both
        // under it. Otherwise a new choice could be paired with the old revision.
        std::lock_guard lock(impl.source_mutex);
        impl.expire_current_token();
        impl.capture_token = token;
        ++impl.captures_begun;
        state.capture_token = token;
        state.revision = impl.revision.load();
        state.selection = impl.pending_selection;
    }

    // Taken before the read, so that a file replaced during or after it shows up as a different
    // identity in the later checks.
    const PathStatus preferences_status = stat_path(impl.preferences_path);
    std::shared_ptr<Storage::PreferenceSnapshot> preferences =
        std::make_shared<Storage::Unix::IniSnapshot>(impl.preferences_path, true,
                                                     Storage::IniUtf8Mode::replace);
    if (!preferences->valid()) {
        // The host must come up with the default skin even without preferences, and
        // keep it while the file is still missing: after a display change the same
        // empty preferences give the same skin. A file that vanished since stays an
        // error unless a menu choice covers it.
        const bool still_missing = preferences_status.missing() && impl.preferences_missing;
        if (!impl.first_capture && !still_missing &&
            !(preferences_status.missing() && state.selection)) {
            throw std::runtime_error(kSkinPreferencesUnavailable);
        }
        preferences = std::make_shared<Storage::IniDocument>("", Storage::IniUtf8Mode::replace);
    }
    if (preferences_status.present() &&
        !unchanged(preferences_status, stat_path(impl.preferences_path))) {
        throw std::runtime_error(kSkinPreferencesChanged);
    }

    const std::string appearance_file = appearance_path(impl.preferences_path);
    const PathStatus appearance_status = stat_path(appearance_file);
    if (!appearance_status.present() && !appearance_status.missing()) {
        throw std::runtime_error(kSkinAppearanceUnavailable);
    }
    // Stays empty unless the appearance file says 1 (light) or 2 (dark). A missing file or another
    // mode leaves the decision to the portal, and then to the request.
    std::optional<bool> dark;
    if (appearance_status.present()) {
        const Storage::Unix::IniSnapshot appearance(appearance_file, true,
                                                    Storage::IniUtf8Mode::replace);
        if (!appearance.valid()) throw std::runtime_error(kSkinAppearanceUnavailable);
        const int mode = appearance.int32_value(kAppearanceThemeModeKey, 0);
        if (mode == 1) dark = false;
        if (mode == 2) dark = true;
    }
    if (!dark) {
        std::unique_lock lock(impl.source_mutex);
        // Waits at most 500 ms, and only if watching is on and no answer has come yet. The wait
        // releases source_mutex, so the answer can be stored meanwhile. On a timeout without a
        // value, request.dark decides.
        if (impl.watching && !impl.portal_answered) {
            impl.portal_changed.wait_for(lock, kPortalWait, [&] { return impl.portal_answered; });
        }
        dark = impl.portal_dark.value_or(request.dark);
        impl.portal_consumed = true;
    }

    const auto preferred = preferred_skin_guid(*preferences);
    // The length is measured before UTF-8 encoding: 128 units pass and 129 throw.
    if (!preferred || preferred->size() > kMaxSkinIdUnits) {
        throw std::runtime_error(kSkinSelectionInvalid);
    }
    state.skin_id = Storage::encode_utf8(*preferred);
    state.pending = impl.receipts.pending_applications(state.skin_id, std::nullopt);

    {
        std::lock_guard lock(impl.source_mutex);
        // Compares pointers, so a choice made since the start of this capture drops the older one
        // even if both name the same skin.
        if (state.selection && state.selection != impl.pending_selection) state.selection.reset();
        if (state.selection) {
            // The menu choice holds only while the saved id is still the one it was made against
            // and no persisted request is pending. If the choice was made over saved skin A and
            // the preferences now name B, B wins and the choice is discarded.
            bool persisted_request = false;
            for (const auto& slot : state.pending) {
                persisted_request = persisted_request || (!slot.nonce.empty() && slot.persisted);
            }
            if (persisted_request ||
                !equal_ignoring_ascii_case(state.skin_id, state.selection->persisted_id)) {
                // Overtaken: the preferences or an outside client decide again.
                impl.pending_selection.reset();
                state.selection.reset();
            } else {
                state.skin_id = state.selection->requested_id;
                // These slots were looked up for the saved id, so they do not belong to the
                // requested one.
                state.pending = {};
                preferences = make_menu_skin_preferences(std::move(preferences),
                                                         state.selection->requested_id);
            }
        }
        // Stored before the package is read, so last_capture can still report the selection if
        // that read throws. It is stored again below with the package details.
        impl.last_capture = state;
    }

    SkinPackageCapture package = capture_skin_package(state.skin_id, impl.locations,
                                                      impl.package_byte_bound, impl.admission);
    state.package_path = package.path;
    state.package_revision = package.revision;
    if (package.bytes) state.package_digest = sha256_hex(*package.bytes);
    {
        std::lock_guard lock(impl.source_mutex);
        impl.last_capture = state;
    }
    if (impl.after_package_read) impl.after_package_read();

    // Covers the whole span of the reads, including a file that has appeared since. A menu choice
    // made meanwhile is caught by its raised revision.
    if (!unchanged(preferences_status, stat_path(impl.preferences_path)) ||
        !unchanged(appearance_status, stat_path(appearance_file)) ||
        impl.revision.load() != state.revision) {
        std::lock_guard lock(impl.source_mutex);
        // If another capture has begun, it has already expired this token.
        if (impl.capture_token == token) token->store(false);
        throw std::runtime_error(kSkinSourceChanged);
    }

    impl.first_capture = false;
    // Lets the next capture accept a file that is still missing. Both flags change only after
    // success, so a failed first capture may still start from empty preferences.
    impl.preferences_missing = preferences_status.missing() && !state.selection;
    signal_watch_thread(impl.wake_fd);

    NativeSkinCapture result;
    result.preferences = std::move(preferences);
    result.package_bytes = std::move(package.bytes);
    result.dark = *dark;
    result.candidate = request.candidate;
    result.toolbar = request.toolbar;
    result.stamp = request.stamp;
    result.explicit_package = impl.has_fixed_skin_file();
    result.admission = impl.admission;
    return result;
}

void NativeHostSkinSource::wake_owner() {
    (void)impl_->owner_wake->wake();
}

std::uint64_t NativeHostSkinSource::revision() const {
    return impl_->revision.load();
}

// Answers only for the latest stored capture; an older token gets nothing. The state is copied
// under the lock.
std::optional<NativeSkinCaptureState> NativeHostSkinSource::last_capture(
    std::uint64_t token) const {
    std::lock_guard lock(impl_->source_mutex);
    if (impl_->last_capture && impl_->last_capture->token == token) return impl_->last_capture;
    return std::nullopt;
}

std::shared_ptr<Skin::ResourceAdmission> NativeHostSkinSource::resource_admission() const {
    return impl_->admission;
}

bool NativeHostSkinSource::toggle_status_bar_type() {
    return store_status_bar_type(impl_->preferences_path) == ToolbarStoreStatus::stored;
}

// Returns false, with the earlier choice left in place, when the skin file is fixed, the package
// fails its checks or the settings cannot be loaded. selection_mutex is held throughout and
// source_mutex only for the final update, so a slow package read does not block a capture. Take
// them in that order.
bool NativeHostSkinSource::select_menu_skin(std::string_view id) {
    Impl& impl = *impl_;
    if (impl.has_fixed_skin_file()) return false;
    std::lock_guard selection_lock(impl.selection_mutex);
    if (!id.empty() && !equal_ignoring_ascii_case(id, kGlassSkin)) {
        try {
            SkinPackageCapture package =
                capture_skin_package(id, impl.locations, impl.package_byte_bound, impl.admission);
            const auto archive = admit_skin_file(std::move(package.bytes), kLightAppearance,
                                                 nullptr, impl.admission);
            // The id inside the package must match the requested one, so a package found under
            // another skin's id is refused.
            if (!archive || !equal_ignoring_ascii_case(archive->guid, id)) return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    const ToolbarSettings saved = load_toolbar_settings(impl.preferences_path);
    if (!saved.ok) return false;
    // Compared trimmed, the way a capture reads the saved choice.
    const std::string saved_id =
        Storage::encode_utf8(trim_unicode_space(Storage::decode_utf8_lossy(saved.skin_guid, true)));
    // Stays null when the saved skin is chosen again, which cancels an earlier pending choice.
    // With A saved, picking B and then A leaves nothing pending, and the next capture follows the
    // preferences.
    std::shared_ptr<const NativeMenuSkinSelection> selection;
    if (!equal_ignoring_ascii_case(saved_id, id)) {
        selection = std::make_shared<const NativeMenuSkinSelection>(
            NativeMenuSkinSelection{saved_id, std::string(id)});
    }
    {
        // Token, selection and revision change together, so a capture already running fails its
        // revision check instead of returning the old skin. The wake comes after the lock is
        // released.
        std::lock_guard lock(impl.source_mutex);
        impl.expire_current_token();
        impl.pending_selection = std::move(selection);
        impl.revision.fetch_add(1);
    }
    (void)impl.owner_wake->wake();
    return true;
}

std::vector<MenuSkinEntry> NativeHostSkinSource::menu_skin_entries() const {
    if (impl_->has_fixed_skin_file()) return {};
    std::lock_guard lock(impl_->source_mutex);
    // The marks are set on a copy, so the stored entries keep theirs.
    std::vector<MenuSkinEntry> entries = impl_->menu_entries;
    for (auto& entry : entries) {
        entry.current = equal_ignoring_ascii_case(entry.id, impl_->current_skin_id);
    }
    return entries;
}

}  // namespace Tesselink::Linux
