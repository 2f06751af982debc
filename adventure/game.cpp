/*
 * Runs the shell of the game: it builds the state, loads the stored progress, saves changes and
 * tells the host about them through callbacks. Storage completions hold the game weakly and carry
 * a generation and a serial, so an answer overtaken by a newer request, new content or shutdown is
 * dropped. Saving stays off until a load has answered, and also while the stored document could
 * not be read. Callbacks may re-enter the game, so the load and save paths test closed and
 * generation again after them before they go on.
 */
#include "adventure/game.h"

#include <string_view>
#include <utility>

#include "adventure/game_impl.h"
#include "adventure/progress_store.h"
#include "motion/scene/scene_json.h"

namespace Tesselink::Adventure {

Game::Game(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
Game::~Game() = default;

std::shared_ptr<Game> Game::hold() const {
    return std::shared_ptr<Game>(impl_->self);
}

std::shared_ptr<Game> Game::create(nlohmann::json content,
                                   std::shared_ptr<const Scene::Definition> scene,
                                   std::shared_ptr<ProgressStorage> storage, Callbacks callbacks,
                                   std::int32_t seed) {
    // The random callback is passed on here, before the whole set of callbacks is moved into the
    // state below.
    auto impl = std::make_unique<Impl>(seed, callbacks.random);
    impl->content = std::move(content);
    impl->scene = std::move(scene);
    impl->saves.storage = std::move(storage);
    impl->callbacks = std::move(callbacks);
    impl->content_ok = load_content(impl->content, impl->scene);
    std::shared_ptr<Game> game(new Game(std::move(impl)));
    Impl& m = *game->impl_;
    if (m.content_ok) {
        // The progress document must exist before refresh_team_hp, which writes the party's
        // maximum into it. After refused content this block is skipped, which is why later
        // operations test progress for being an object.
        m.progress = initial_progress(m.content);
        game->refresh_team_hp();
        m.collection.workbench.assign(4, std::string());
        // The countdowns share one source of draws, so changing their order changes the values
        // each one gets from the same seed.
        m.journey.spawn_countdown_ms = game->random_between(8000, 18000);
        m.journey.cloud_countdown_ms = game->random_between(6000, 12000);
        m.journey.bird_countdown_ms = game->random_between(10000, 120000);
        game->rebuild_scenery(-1);
    }
    // Must be set before begin_load: the load's completion captures this weak reference, and with
    // an empty one its answer would be dropped.
    m.self = game;
    game->begin_load();
    return game;
}

namespace {

// After these the stored document was not read at all, and may well be read a
// little later: loading again is safe, saving over it is not.
bool may_pass(StoreError error) {
    return error == StoreError::Directory || error == StoreError::Locked ||
           error == StoreError::ReadFailed;
}

}  // namespace

void Game::begin_load() {
    Impl& m = *impl_;
    if (!m.content_ok || !m.saves.storage) return;
    // Until on_loaded sets this again, persist does nothing and presented() is false. Retries call
    // request_load directly, so the game stays on screen during them.
    m.saves.loaded = false;
    request_load();
}

void Game::request_load() {
    Impl& m = *impl_;
    m.saves.storage->load([weak = m.self, generation = m.generation,
                           serial = ++m.saves.load_serial](std::string text, std::string message) {
        if (const auto game = weak.lock()) game->on_loaded(generation, serial, text, message);
    });
}

void Game::on_loaded(std::uint64_t generation, std::uint64_t serial, const std::string& text,
                     const std::string& message) {
    Impl& m = *impl_;
    if (m.closed || m.generation != generation || m.saves.load_serial != serial) return;
    const auto current = [&] { return !m.closed && m.generation == generation; };
    // True for the first answer after begin_load, false for a retry.
    const bool first = !m.saves.loaded;
    const bool waited = m.saves.load_due;
    // Taken before restoring, since the restored document may carry another hide flag; the end of
    // this method compares the two.
    const bool hidden = window_hidden();
    m.saves.loaded = true;
    const StoreError error = store_error_of(message);
    if (may_pass(error)) {
        // The party plays on meanwhile, but nothing it does replaces the file.
        const bool changed = first || m.saves.save_allowed || m.saves.storage_message != message;
        m.saves.load_due = true;
        m.saves.save_allowed = false;
        m.saves.storage_message = message;
        const std::string_view cause = store_error_cause(error);
        // The cause is stored before the report, so repeated retries with the same cause stay
        // silent and a callback that re-enters finds it up to date.
        if (m.saves.waiting_cause != cause) {
            m.saves.waiting_cause = std::string(cause);
            report_load(LoadReport::Waiting, cause);
            if (!current()) return;
        }
        if (m.callbacks.load_later) {
            const auto later = m.callbacks.load_later;
            later(kLoadRetryMs, [weak = m.self, generation, serial] {
                const auto game = weak.lock();
                if (!game) return;
                const Impl& g = *game->impl_;
                // The retry runs only if nothing overtook it: a newer load changes the serial, and
                // save_now or an import clears load_due through give_up_load.
                if (!g.closed && g.generation == generation && g.saves.load_serial == serial &&
                    g.saves.load_due) {
                    game->request_load();
                }
            });
            if (!current()) return;
        }
        // The game may count as presented only from now on, because loaded has just become true.
        if (first) tell_animating();
        if (changed) notify_all();
        return;
    }
    m.saves.load_due = false;
    m.saves.waiting_cause.clear();
    const bool read_only = error == StoreError::ReadOnly;
    // Saving goes on after a refusal: the first save keeps the refused file as a
    // recovery copy, so the session's progress is kept and nothing is lost. A
    // folder that cannot be written takes no save at all.
    m.saves.save_allowed = !read_only;
    m.saves.storage_message = message;
    std::string_view cause;
    if (!message.empty() && !read_only) {
        cause = store_error_cause(error);
        // An empty cause means success further down, so an error without a known cause needs some
        // text here.
        if (cause.empty()) cause = "refused by the storage";
    } else {
        // Also reached for a read-only folder, whose text was read and is restored although
        // nothing will be saved.
        cause = restore_loaded(text);
    }
    if (!cause.empty()) {
        // An empty message means that the storage delivered the text and the game itself refused
        // it, so the game supplies the message.
        if (message.empty()) m.saves.storage_message = this->text(kFormatMessage);
        m.saves.preserve_pending = true;
    }
    // With a read-only folder and an unusable document the host gets two reports, ReadOnly first
    // and then Refused.
    if (read_only) {
        report_load(LoadReport::ReadOnly, store_error_cause(error));
        if (!current()) return;
    }
    if (!cause.empty()) {
        report_load(LoadReport::Refused, cause);
        if (!current()) return;
    } else if (waited && !read_only) {
        report_load(LoadReport::Resumed, text.empty() ? "no saved progress yet" : "");
        if (!current()) return;
    }
    if (first || hidden != window_hidden()) tell_animating();
    notify_all();
}

// The causes are string literals, so the returned view stays valid after the call. The size is
// tested before parsing, and a text of exactly the limit is still accepted.
std::string_view Game::restore_loaded(const std::string& text) {
    if (text.size() > kMaxProgressBytes) return "over 100000 bytes";
    // No document yet: the party goes on from where it is.
    if (text.empty()) return {};
    // The nesting limit of the parse keeps a hostile document from overflowing
    // the stack in the copies and dumps that follow.
    const nlohmann::json document = Scene::parse(text);
    if (!document.is_object()) return "not a JSON object";
    if (!restore_document(document))
        return "not a save of this adventure (schemaVersion or projectId)";
    return {};
}

void Game::report_load(LoadReport report, std::string_view cause) {
    if (!impl_->callbacks.load_report) return;
    // A copy: the host may replace or drop the game's callbacks inside.
    const auto callback = impl_->callbacks.load_report;
    callback(report, cause);
}

void Game::give_up_load() {
    SaveProgress& saves = impl_->saves;
    // Without a load still due this changes nothing, so an ordinary save_now does not ask for a
    // recovery copy.
    if (!saves.load_due) return;
    saves.load_due = false;
    saves.waiting_cause.clear();
    ++saves.load_serial;  // a load on its way is no longer applied
    saves.preserve_pending = true;
}

void Game::tell_animating() {
    // Silent while no surface shows the game; the final false on losing the last surface comes
    // from stop_presence_effects.
    if (presented() && impl_->callbacks.animating) impl_->callbacks.animating(!window_hidden());
}

void Game::persist(bool force_preserve) {
    Impl& m = *impl_;
    if (!m.saves.storage || !m.saves.loaded || !m.saves.save_allowed) return;
    // Makes the answers of earlier saves stale: with saves 5 and 6 under way, only the answer to 6
    // sets the state.
    const std::uint64_t serial = ++m.saves.save_serial;
    const std::uint64_t generation = m.generation;
    set_save_state(kSaveSaving);
    // The state change above raises an event in which the host may close the game or replace its
    // content.
    if (m.closed || m.generation != generation) return;
    // The pending flag is cleared only by a successful save, so after a failure the next attempt
    // asks for the recovery copy again.
    const bool preserve = force_preserve || m.saves.preserve_pending;
    m.saves.storage->save(write_document(), preserve,
                          [weak = m.self, serial, generation](std::string message) {
                              if (const auto game = weak.lock())
                                  game->on_saved(serial, generation, message);
                          });
}

void Game::on_saved(std::uint64_t serial, std::uint64_t generation, const std::string& message) {
    Impl& m = *impl_;
    if (m.closed || m.generation != generation || m.saves.save_serial != serial) return;
    std::string_view state = kSaveError;
    if (message.empty()) {
        m.saves.preserve_pending = false;
        state = kSaveSaved;
    }
    set_save_state(state);
    // Tested again because set_save_state raised an event. After a success the message is empty,
    // which clears an older error text.
    if (!m.closed && m.generation == generation && m.saves.storage_message != message) {
        m.saves.storage_message = message;
        emit(Event::Changed);
    }
}

void Game::set_save_state(std::string_view state) {
    Impl& m = *impl_;
    // Saves in quick succession stay in the saving state and raise one event, not one for each
    // save.
    if (m.saves.save_state == state) return;
    m.saves.save_state = std::string(state);
    emit(Event::SaveState);
}

void Game::emit(Event event) {
    // Keeps the game alive if the host drops its last reference inside the callback.
    const auto self = impl_->self.lock();
    if (impl_->closed || !impl_->callbacks.event) return;
    // A copy: the host may replace or drop the game's callbacks inside.
    const auto callback = impl_->callbacks.event;
    callback(event);
}

void Game::notify_all() {
    // Held because impl_ is read again after the first event.
    const auto self = impl_->self.lock();
    const std::uint64_t generation = impl_->generation;
    emit(Event::Changed);
    if (!impl_->closed && impl_->generation == generation) emit(Event::Refresh);
}

std::string Game::text(const char* built_in) const {
    if (impl_->callbacks.text) return impl_->callbacks.text(built_in);
    return built_in;
}

void Game::show_notice(std::string text) {
    impl_->panels.notice = std::move(text);
    // A new notice replaces the current one and starts again with the full time.
    impl_->panels.notice_ms = 4000;
}

bool Game::presented() const {
    if (!impl_->saves.loaded) return false;
    // Hidden surfaces stay in the map with false, so a map that is not empty does not yet mean
    // that the game is shown.
    for (const auto& [surface, visible] : impl_->presence)
        if (visible) return true;
    return false;
}

void Game::stop_presence_effects() {
    Impl& m = *impl_;
    // Called directly because both callers get here with presented() false, when tell_animating
    // would say nothing.
    if (m.callbacks.animating) m.callbacks.animating(false);
    m.journey.walk_budget_ms = 0;
    m.battle.attack_animations.clear();
    persist(false);
}

void Game::set_surface_presence(const void* surface, bool visible, bool active) {
    if (surface == nullptr) return;
    const auto self = impl_->self.lock();
    Impl& m = *impl_;
    const bool was = presented();
    const bool hidden = window_hidden();
    m.presence[surface] = visible;
    // A surface counts as active only while it is visible; hiding it removes it here even if the
    // caller still passes active.
    if (visible && active)
        m.active_surfaces.insert(surface);
    else
        m.active_surfaces.erase(surface);
    const bool now = presented();
    // An active surface can change window_hidden() without any change in presence, so the host is
    // told in that case too.
    if (now && (!was || hidden != window_hidden())) tell_animating();
    // Only the step from shown to not shown goes on to stop the effects and save.
    if (now || !was) return;
    stop_presence_effects();
    emit(Event::Refresh);
}

void Game::remove_surface(const void* surface) {
    const auto self = impl_->self.lock();
    impl_->presence.erase(surface);
    impl_->active_surfaces.erase(surface);
    if (!presented()) stop_presence_effects();
}

bool Game::set_scale_index(std::int32_t index) {
    const auto self = impl_->self.lock();
    // The cast folds both bounds into one test: -1 becomes 4294967295 and is refused like 3.
    if (static_cast<std::uint32_t>(index) >= 3 || !impl_->progress.is_object()) return false;
    impl_->progress["scaleIndex"] = index;
    persist(false);
    notify_all();
    return true;
}

void Game::set_window_hidden(bool hidden) {
    const auto self = impl_->self.lock();
    if (!impl_->progress.is_object()) return;
    // Compares the effective state, not the stored flag: while a surface shows the game actively,
    // setting the flag may leave window_hidden() false.
    const bool was = window_hidden();
    impl_->progress["gameWindowHidden"] = hidden;
    impl_->journey.walk_budget_ms = 0;
    // A hidden game does not step, so it wants no ticks.
    if (was != window_hidden()) tell_animating();
    persist(false);
    notify_all();
}

void Game::save_now() {
    const auto self = impl_->self.lock();
    // Before the first answer it is not known what the storage holds, so nothing is written.
    if (!impl_->saves.loaded) return;
    // Must come before persist, which reads the preserve flag that this may set.
    give_up_load();
    // Turns saving back on even where a load had switched it off, after a waiting error or for a
    // read-only folder.
    impl_->saves.save_allowed = impl_->saves.storage != nullptr;
    persist(false);
}

bool Game::import_document(std::string_view text) {
    const auto self = impl_->self.lock();
    Impl& m = *impl_;
    if (!m.saves.loaded || text.size() > kMaxProgressBytes || !m.content_ok) return false;
    const bool hidden = window_hidden();
    if (!restore_document(Scene::parse(text))) return false;
    if (hidden != window_hidden()) tell_animating();
    // Done only after the restore succeeded, so a refused import leaves a waiting load in place.
    give_up_load();
    m.saves.save_allowed = m.saves.storage != nullptr;
    const std::uint64_t generation = m.generation;
    persist(false);
    // False here does not undo the import: the progress is already restored, but the game was
    // closed or got new content during the save.
    if (m.closed || m.generation != generation) return false;
    m.collection.message = this->text(kRestoredMessage);
    notify_all();
    return true;
}

bool Game::reload_content(nlohmann::json content, std::shared_ptr<const Scene::Definition> scene) {
    const auto self = impl_->self.lock();
    Impl& m = *impl_;
    // The new content is checked before anything is changed, so a refusal leaves the running game
    // as it was.
    if (m.closed || !load_content(content, scene)) return false;
    // Together with the new generation this makes the answer of a running save stale. Nothing
    // would then end the saving state, so it is set to idle below.
    ++m.saves.save_serial;
    const std::uint64_t generation = ++m.generation;
    m.content = std::move(content);
    m.scene = std::move(scene);
    rebuild_scenery(-1);
    if (m.saves.save_state == kSaveSaving) set_save_state(kSaveIdle);
    const auto current = [&] { return !m.closed && m.generation == generation; };
    // The answer to a first load still under way belongs to the old generation and will be
    // dropped, so the load is started again.
    if (current() && !m.saves.loaded) begin_load();
    // A retry asked for under the old generation no longer comes: load now.
    if (current() && m.saves.load_due) request_load();
    if (!current()) return false;
    notify_all();
    return current();
}

void Game::shutdown() {
    // Both marks are set before the host is called, so whatever it does inside already meets a
    // closed game. No save is made here.
    ++impl_->generation;
    impl_->closed = true;
    if (impl_->callbacks.animating) impl_->callbacks.animating(false);
}

std::int32_t Game::random_between(std::int32_t lo, std::int32_t hi) {
    // Unsigned arithmetic avoids signed overflow for wide ranges. For -2 to 3 the subtraction
    // wraps round to 5 and the span is 6; an offset of 5 added to -2 gives 3.
    const std::uint32_t span = static_cast<std::uint32_t>(hi) - static_cast<std::uint32_t>(lo) + 1u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(lo) + impl_->random.below(span));
}

double Game::random_unit() {
    // Two separate statements fix the order of the draws; inside one expression it would be
    // unspecified.
    const std::uint64_t a = impl_->random.draw();
    const std::uint64_t b = impl_->random.draw();
    // The shift leaves 53 bits, as many as a double holds exactly, so the largest result is (2^53
    // - 1) / 2^53 and never rounds up to 1.
    return static_cast<double>(((b << 32) | a) >> 11) * 0x1.0p-53;
}

double Game::random_real(double a, double b) {
    return a + (b - a) * random_unit();
}

// References to elements inside the document become invalid when reload_content moves a new one
// in.
const nlohmann::json& Game::content() const {
    return impl_->content;
}
const nlohmann::json& Game::progress() const {
    return impl_->progress;
}
const std::shared_ptr<const Scene::Definition>& Game::scene() const {
    return impl_->scene;
}
bool Game::content_ok() const {
    return impl_->content_ok;
}
// Says that a load has answered, not that progress was restored: it is also true after an error or
// a refusal.
bool Game::loaded() const {
    return impl_->saves.loaded;
}
bool Game::load_due() const {
    return impl_->saves.load_due;
}
bool Game::save_allowed() const {
    return impl_->saves.save_allowed;
}
bool Game::preserve_pending() const {
    return impl_->saves.preserve_pending;
}
bool Game::closed() const {
    return impl_->closed;
}
bool Game::has_storage() const {
    return impl_->saves.storage != nullptr;
}
// Rises with each accepted reload and at shutdown, so comparing it before and after a callback
// shows whether the game was replaced inside.
std::uint64_t Game::generation() const {
    return impl_->generation;
}
// Not a count of saves: reload_content raises it as well.
std::uint64_t Game::save_serial() const {
    return impl_->saves.save_serial;
}
const std::string& Game::save_state() const {
    return impl_->saves.save_state;
}
// Either the storage's own message or the game's format message; a successful save empties it.
const std::string& Game::storage_message() const {
    return impl_->saves.storage_message;
}
const std::string& Game::notice() const {
    return impl_->panels.notice;
}
std::int32_t Game::notice_ms() const {
    return impl_->panels.notice_ms;
}
// import_document also leaves its success text here.
const std::string& Game::message() const {
    return impl_->collection.message;
}
const std::set<const void*>& Game::active_surfaces() const {
    return impl_->active_surfaces;
}
std::int32_t Game::walk_budget_ms() const {
    return impl_->journey.walk_budget_ms;
}
std::int32_t Game::spawn_countdown_ms() const {
    return impl_->journey.spawn_countdown_ms;
}
std::int32_t Game::cloud_countdown_ms() const {
    return impl_->journey.cloud_countdown_ms;
}
std::int32_t Game::bird_countdown_ms() const {
    return impl_->journey.bird_countdown_ms;
}
const std::vector<std::string>& Game::workbench() const {
    return impl_->collection.workbench;
}

const nlohmann::json& Game::scenery() const {
    return impl_->journey.scenery;
}

}  // namespace Tesselink::Adventure
