#pragma once

// The adventure game: its content, its progress state and the shell through
// which it is created, loads its progress once, saves after every change and
// talks to its host. Main thread only: every operation, every store completion
// and every callback runs there.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "adventure/random.h"

namespace Tesselink::Scene {
struct Definition;
}

namespace Tesselink::Adventure {

class ProgressStorage;

// What a load met, for the host to tell the user; each is reported once when
// it happens (Waiting once per cause).
enum class LoadReport : std::uint32_t {
    // A stored document the game cannot use: it plays on from its fresh start
    // and its first save keeps that file as the recovery copy (a file that
    // cannot be copied is not replaced at all).
    Refused = 0,
    // An error that may pass (the lock held elsewhere, a read error, a folder
    // that cannot be opened): the file was not read, so the game plays on
    // without saving and loads again every kLoadRetryMs.
    Waiting = 1,
    // The folder cannot be written: the game goes on from the file as read and
    // never saves.
    ReadOnly = 2,
    // A load after waiting read the file: the game goes on from it and saves.
    Resumed = 3,
};

// How long the game waits before it loads again after an error that may pass.
inline constexpr std::uint32_t kLoadRetryMs = 3000;

// What the game tells its host; the host may ignore the value.
enum class Event : std::uint32_t {
    Changed = 0,    // state or a shown text changed
    Refresh = 1,    // repaint: the end of presence, input and advance steps
    SaveState = 2,  // the save state text changed
};

inline constexpr std::string_view kSaveIdle = "idle";
inline constexpr std::string_view kSaveSaving = "saving";
inline constexpr std::string_view kSaveSaved = "saved";
inline constexpr std::string_view kSaveError = "error";
// Shown when a stored document is too long, is not JSON or is refused: the game
// plays on from the start and its next save keeps that file as a recovery copy.
inline constexpr const char* kFormatMessage =
    "存档格式异常，原文件将另存为恢复副本，本轮进度照常保存。";
inline constexpr const char* kRestoredMessage = "进度已恢复";
// The two scene layers the game draws: the party and its battle, and the land.
inline constexpr std::int32_t kActorLayer = 1000;
inline constexpr std::int32_t kSceneryLayer = 1001;

class Game {
public:
    // Any member may be empty and is then not called; an empty `text` shows the
    // built-in text, an empty `random` leaves draws to the game's own generator.
    // The host may shut the game down or replace its content inside any of them.
    struct Callbacks {
        std::function<std::uint32_t()> random;
        std::function<void(Event)> event;
        std::function<void(bool)> animating;  // true: the game wants advance ticks
        std::function<std::string(const char*)> text;
        // What a load met, with why in a few English words for the host's log.
        std::function<void(LoadReport report, std::string_view cause)> load_report;
        // Asks to have `retry` called on the main thread `delay_ms` from now; a
        // new request replaces the one before. Empty: a load that met an error
        // that may pass is not tried again, and saving stays off.
        std::function<void(std::uint32_t delay_ms, std::function<void()> retry)> load_later;
    };

    struct AttackAnimation {
        std::int32_t elapsed_ms = 0;
        std::int32_t duration_ms = 0;
    };
    struct Popup {
        std::string image;
        std::string text;
        double x = 0;
        double y = 0;
        double dx = 0;
        double rise = 0;
        std::int32_t duration_ms = 0;
        std::int32_t elapsed_ms = 0;
        bool critical = false;
    };
    struct Cloud {
        double x = 0;
        double y = 0;
        std::int32_t age_ms = 0;
    };

    // --- The game's life: content, creation, the end ---

    // Whether `content` is a complete, consistent adventure whose pictures all
    // exist in the media of `scene`. All or nothing: one broken card, recipe,
    // character or track refuses the whole document.
    [[nodiscard]] static bool load_content(const nlohmann::json& content,
                                           const std::shared_ptr<const Scene::Definition>& scene);

    // Builds the game and starts the first load. `storage` may be null: the game
    // then plays without saving. Check content_ok(): a refused content has no
    // progress state and the host drops such a game.
    [[nodiscard]] static std::shared_ptr<Game> create(
        nlohmann::json content, std::shared_ptr<const Scene::Definition> scene,
        std::shared_ptr<ProgressStorage> storage, Callbacks callbacks, std::int32_t seed);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Replaces the content, keeping the progress state; false when the content
    // is refused (everything stays) or the game was closed or replaced inside.
    [[nodiscard]] bool reload_content(nlohmann::json content,
                                      std::shared_ptr<const Scene::Definition> scene);
    // The end of the game's active life: no further event, no late result.
    void shutdown();
    [[nodiscard]] bool content_ok() const;
    [[nodiscard]] bool closed() const;
    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] const nlohmann::json& content() const;
    [[nodiscard]] const nlohmann::json& progress() const;
    [[nodiscard]] const std::shared_ptr<const Scene::Definition>& scene() const;
    [[nodiscard]] std::string text(const char* built_in) const;

    // --- Hosting: the surfaces that show the game and what they draw ---

    // The first load is over and some surface shows the game.
    [[nodiscard]] bool presented() const;
    // `surface` only identifies a hosting surface; it is never dereferenced.
    void set_surface_presence(const void* surface, bool visible, bool active);
    void remove_surface(const void* surface);
    [[nodiscard]] const std::set<const void*>& active_surfaces() const;
    // Index 0 … 2; false for anything else.
    [[nodiscard]] bool set_scale_index(std::int32_t index);
    void set_window_hidden(bool hidden);
    // The hide flag, unless a surface shows the game visibly and actively.
    [[nodiscard]] bool window_hidden() const;
    // The scene document of `layer` (kActorLayer or kSceneryLayer) in the JSON
    // form of a scene frame; null for another layer or refused content. When
    // `animate` is false every sprite shows its first frame and nothing shakes.
    // `wide` lays the 1200-unit scene out across `width` units, unscaled.
    [[nodiscard]] nlohmann::json render(std::int32_t layer, bool animate, bool wide,
                                        double width) const;
    // The media URL of the named asset's frame at `elapsed_ms`; empty when the
    // content names no such asset or its image has no frames.
    [[nodiscard]] std::string asset_frame_url(const std::string& asset,
                                              std::int64_t elapsed_ms) const;

    // --- The journey: walking, its delays, clouds and the bird (journey.cpp) ---

    // One time step of `dt_ms` (clamped to 1000): walking, the monster's
    // approach, delays, popups, clouds and the bird. Nothing while the game is
    // not presented or is hidden, or for a step below 1 ms. Raises Refresh only
    // when the step changed what the game draws.
    void advance(std::int32_t dt_ms);
    // One input event: "key" and "commit" walk or attack, "cancel" stops the
    // party. A non-zero serial not above the last one accepted is dropped.
    void handle_input(const std::string& event, const std::string& key, std::uint64_t serial);
    // Whether the party walks now.
    [[nodiscard]] bool is_playing() const;
    [[nodiscard]] std::int32_t walk_budget_ms() const;
    [[nodiscard]] std::int32_t spawn_countdown_ms() const;
    [[nodiscard]] std::int32_t cloud_countdown_ms() const;
    [[nodiscard]] std::int32_t bird_countdown_ms() const;
    [[nodiscard]] const std::vector<Cloud>& clouds() const;
    // The placed scenery sprites of the journey, each with its strip key.
    [[nodiscard]] const nlohmann::json& scenery() const;

    // --- Battle: monsters, attacks, counters, drops, defeat (battle.cpp) ---

    // One attack of a party member on the blocking monster, with its counter
    // or the victory; false when no monster blocks the way or a respawn is due.
    bool attack(const std::string& character_id);
    // A marching monster of the current stage and encounter; saves.
    void spawn_monster();
    // The party is beaten: back to the stage's first encounter, healed, a new
    // monster after 600 ms. Neither saves nor raises events.
    void defeat_team();
    [[nodiscard]] const nlohmann::json& monster() const;
    [[nodiscard]] const std::vector<Popup>& popups() const;

    // --- Collection: cards, crafting, boost cards, companions
    //     (collection.cpp, companions.cpp) ---

    // Crafts the card whose recipe the four slots form: an object with "ok",
    // "code", "message" and, on success, "cardId".
    nlohmann::json craft();
    // One unit of an owned material into `slot` (-1: the first empty one).
    bool place_material(const std::string& material_id, std::int32_t slot);
    bool clear_slot(std::int32_t slot);
    // Lays out the materials of the card's recipe, owned or not.
    bool fill_workbench(const std::string& card_id);
    [[nodiscard]] nlohmann::json card_list() const;
    [[nodiscard]] nlohmann::json material_list() const;
    [[nodiscard]] nlohmann::json workbench_view() const;
    [[nodiscard]] const std::vector<std::string>& workbench() const;
    // The last crafting message.
    [[nodiscard]] const std::string& message() const;
    // Turns a collected card over or back; false for a card not collected.
    [[nodiscard]] bool toggle_card_flip(const std::string& card_id);
    [[nodiscard]] const std::set<std::string>& flipped_cards() const;
    // The four boost cards in id order with their use count, cost text and
    // whether the materials cover them.
    [[nodiscard]] nlohmann::json boost_card_list() const;
    // Spends the card's materials, counts one use and heals the party.
    bool use_boost_card(const std::string& boost_id);
    // The bear and the pig, in that order.
    [[nodiscard]] nlohmann::json companion_list() const;
    // Deploys or withdraws an unlocked companion; false for anything else.
    bool set_companion_deployed(const std::string& companion_id, bool deployed);
    // Unlocks and deploys companions whose condition holds, then refreshes the
    // party's hit points. Neither saves nor raises events.
    void refresh_companions();
    // Sets "teamMaxHp" to the party's maximum, keeping the damage taken.
    void refresh_team_hp();

    // --- Saves: loading, saving, the save document (game.cpp,
    //     save_document.cpp) ---

    // Asks the storage for the document; nothing without storage or content.
    void begin_load();
    // Saves now; after a refused load saving is already on. While the stored
    // document is still to be read, it is kept as a recovery copy first and
    // is no longer loaded.
    void save_now();
    // Restores a save document given as text; false when it is refused. A
    // stored document still to be read is kept as a recovery copy.
    [[nodiscard]] bool import_document(std::string_view text);
    // The save document: merges a parsed document into a fresh progress state
    // and resets the journey; false (nothing changed) unless it is an object
    // with this game's "schemaVersion" and "projectId".
    [[nodiscard]] bool restore_document(const nlohmann::json& document);
    // The compact UTF-8 text of the save document of the current progress.
    [[nodiscard]] std::string write_document() const;
    [[nodiscard]] bool has_storage() const;
    [[nodiscard]] bool loaded() const;
    // The stored document is still to be read: a load met an error that may
    // pass, and the game loads again.
    [[nodiscard]] bool load_due() const;
    [[nodiscard]] bool save_allowed() const;
    [[nodiscard]] bool preserve_pending() const;
    [[nodiscard]] std::uint64_t save_serial() const;
    [[nodiscard]] const std::string& save_state() const;
    [[nodiscard]] const std::string& storage_message() const;

    // --- The panels: tabs, positions, notices, the status (game_view.cpp) ---

    // Tabs: the empty name, "journey", "collection", "crafting", "companions",
    // "stats", "save"; false for any other name, with nothing changed.
    [[nodiscard]] bool select_tab(const std::string& name);
    [[nodiscard]] const std::string& current_tab() const;
    // Ignored for an unknown panel or a coordinate not finite or beyond ±100000.
    void set_panel_position(const std::string& name, double x, double y);
    // The counters, team, monster, window and save flags for the game's panels.
    [[nodiscard]] nlohmann::json status_snapshot() const;
    void show_notice(std::string text);
    [[nodiscard]] const std::string& notice() const;
    [[nodiscard]] std::int32_t notice_ms() const;

    // --- Draws: the game's own generator or the host's ---

    // lo … hi inclusive from one draw (lo at most hi).
    [[nodiscard]] std::int32_t random_between(std::int32_t lo, std::int32_t hi);
    // [0, 1) from two draws.
    [[nodiscard]] double random_unit();
    [[nodiscard]] double random_real(double a, double b);

private:
    struct Impl;
    explicit Game(std::unique_ptr<Impl> impl);
    // Hands the current save document to the storage when saving is allowed.
    // `force_preserve` keeps the old document as a recovery copy.
    void persist(bool force_preserve);
    void set_save_state(std::string_view state);
    void emit(Event event);
    // Changed, then Refresh unless the game was closed or replaced meanwhile.
    void notify_all();
    // Sets the message, raises Changed and returns the refusal of a craft.
    nlohmann::json reject_craft(std::string_view code, const std::string& message);
    // The floating text of an attack result at scene x, height y.
    void add_hit_popup(const nlohmann::json& result, double x, double y);
    // Hands the storage a load whose result is applied only while the game has
    // this generation and no newer load or import came.
    void request_load();
    void on_loaded(std::uint64_t generation, std::uint64_t serial, const std::string& text,
                   const std::string& message);
    // Restores a stored document read in full; why it was refused, in a few
    // English words, or empty when it was restored or there is none.
    [[nodiscard]] std::string_view restore_loaded(const std::string& text);
    void report_load(LoadReport report, std::string_view cause);
    // Saves will write over a stored document that was never read: keep it.
    void give_up_load();
    void on_saved(std::uint64_t serial, std::uint64_t generation, const std::string& message);
    void stop_presence_effects();
    // The game's strong reference for the duration of an operation; throws
    // std::bad_weak_ptr for a game not owned by a shared pointer.
    [[nodiscard]] std::shared_ptr<Game> hold() const;
    void step_bird(std::int32_t dt, std::int32_t step);
    // Whether a standing sprite (the party's, the monster's or the perched
    // bird's) shows another frame now than at the given clocks.
    [[nodiscard]] bool sprites_turned(std::int64_t play_ms, std::int32_t bird_ms) const;
    // Whether the clouds show visibly other than `before`.
    [[nodiscard]] bool clouds_moved(const std::vector<Cloud>& before) const;
    // Tells the host whether the game wants advance ticks: while it is
    // presented and not hidden.
    void tell_animating();
    // Lays every strip out anew for a negative `from`; otherwise again only the
    // strips whose cycle changed between `from` and the journey clock.
    void rebuild_scenery(std::int64_t from);
    void lay_out_strips(const nlohmann::json& tracks, std::int32_t layer, std::int64_t from);

    std::unique_ptr<Impl> impl_;
    friend struct GameAccess;
};

// The progress state of a new game from accepted content.
[[nodiscard]] nlohmann::json initial_progress(const nlohmann::json& content);
// Every finite whole floating-point number within ±2^53 becomes an integer.
[[nodiscard]] nlohmann::json normalize_numbers(nlohmann::json value);
// A party member's stats: the content's base stats plus every boost card's
// effects once per use, each stat at most 1000000000.
[[nodiscard]] nlohmann::json character_stats(const Game& game, const std::string& id);
// The party's maximum hit points, 1 … 1000000000.
[[nodiscard]] std::int64_t team_max_hp(const Game& game);
// The result of one attack: {"damage", "dodged", "critical"} from one draw
// for a dodge, else two.
[[nodiscard]] nlohmann::json roll_attack(Game& game, std::int64_t atk, std::int64_t luck,
                                         std::int64_t agi);
// The stats of the monster of the current stage and encounter.
[[nodiscard]] nlohmann::json monster_stats(const Game& game);
// The first recipe whose material ids are the four `slots` in any order, with
// their repeats; null unless `slots` holds four non-empty ids.
[[nodiscard]] nlohmann::json find_recipe(const nlohmann::json& content,
                                         std::vector<std::string> slots);
// The first recipe of the card, or null.
[[nodiscard]] nlohmann::json find_card_recipe(const nlohmann::json& content,
                                              const std::string& card_id);
// Material id to the number of times the array names it.
[[nodiscard]] nlohmann::json count_materials(const nlohmann::json& ids);

}  // namespace Tesselink::Adventure
