#include "ui/native_panel_models.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/hex128.h"
#include "common/runtime_endpoint.h"
#include "common/stderr_line.h"
#include "dictionary/daily_phrase_snapshot.h"
#include "panels/handwriting/native_handwriting_panel.h"
#include "panels/symbols/native_symbol_panel.h"
#include "ui/native_keyboard_panel.h"
#include "ui/native_toolbar_customization.h"
#include "ui/native_toolbox_panel.h"

namespace Tesselink::Linux {
namespace {

constexpr const char* kHandwritingNoticeFooter =
    "请先结束组字，并在可写、无选区的普通输入框重新打开手写";

// Installed resources lie below the executable's directory; a relative directory
// would resolve against whatever the working directory happens to be.
std::filesystem::path resource_path(const std::filesystem::path& resource_dir,
                                    const char* relative) {
    if (resource_dir.empty() || resource_dir.is_relative()) return {};
    return resource_dir / relative;
}

std::filesystem::path data_root(const std::filesystem::path& config_file) {
    return config_file.parent_path().parent_path();
}

const char* panel_name(NativePanelKind kind) {
    switch (kind) {
        case PanelKind::kSymbols:
            return "symbol";
        case PanelKind::kClipboard:
            return "clipboard";
        case PanelKind::kHandwriting:
            return "handwriting";
        default:
            return "toolbar editor";
    }
}

// The identifier's bytes stand in big-endian order: each half byte-swapped.
std::array<std::uint8_t, 16> big_endian_target(const Id128& id) {
    std::array<std::uint8_t, 16> bytes{};
    const std::uint64_t halves[2] = {__builtin_bswap64(id.high), __builtin_bswap64(id.low)};
    std::memcpy(bytes.data(), halves, sizeof halves);
    return bytes;
}

class Models {
public:
    explicit Models(NativePanelModelOptions options) : options_(std::move(options)) {}

    bool open(NativePanelKind kind, const NativeInputFrame& target, std::uint64_t generation,
              const SharedFlag& alive, bool dark, double scale, NativeKeyboardLayout layout) {
        active_kind_ = kind;
        notice_ = NativePanelFrame{};
        try {
            switch (kind) {
                case PanelKind::kSymbols:
                    if (!symbols_) symbols_ = make_symbol_panel();
                    symbols_->open(generation, alive, dark, 0, 0, scale, 0);
                    break;
                case PanelKind::kSoftKeyboard:
                    keyboard_.open(generation, alive, dark, 0, 0, scale, layout);
                    break;
                case PanelKind::kClipboard:
                    if (!clipboard_) {
                        clipboard_ = std::make_unique<NativeClipboardPanel>(
                            make_clipboard_panel_options(options_));
                    }
                    clipboard_->open(generation, alive, dark, 0, 0, scale);
                    break;
                case PanelKind::kToolbox:
                    if (options_.toolbox_color) toolbox_.set_color(options_.toolbox_color());
                    toolbox_.open(generation, alive, dark, 0, 0, scale);
                    break;
                case PanelKind::kHandwriting:
                    if (!open_handwriting(target, generation, alive, dark, scale)) return false;
                    if (notice_.panel_generation != 0) return true;
                    break;
                case PanelKind::kToolbarEditor:
                    if (!open_toolbar_editor(generation, alive, dark, scale)) return false;
                    break;
                default:
                    break;
            }
        } catch (const std::exception& error) {
            // A panel that cannot be built must not end the host; the next open tries again.
            write_stderr_line(std::string("Native Host: ") + panel_name(kind) +
                              " panel unavailable: " + error.what());
            return false;
        }
        return view_generation() == generation;
    }

    NativePanelFrame view() const {
        if (notice_.panel_generation != 0) return notice_;
        switch (active_kind_) {
            case PanelKind::kSymbols:
                if (symbols_) return symbols_->view();
                break;
            case PanelKind::kSoftKeyboard:
                return keyboard_.frame();
            case PanelKind::kClipboard:
                if (clipboard_) return clipboard_->view();
                break;
            case PanelKind::kHandwriting:
                if (handwriting_) return handwriting_->view();
                break;
            case PanelKind::kToolbox:
                return toolbox_.frame();
            case PanelKind::kToolbarEditor:
                if (toolbar_editor_) return toolbar_editor_->frame();
                break;
            default:
                break;
        }
        return NativePanelFrame{};
    }

    NativePanelAction handle_event(const NativePanelEvent& event) {
        if (notice_.panel_generation != 0 || view_generation() == 0) return {};
        switch (active_kind_) {
            case PanelKind::kSymbols:
                return symbols_->handle_event(event);
            case PanelKind::kSoftKeyboard:
                return keyboard_.handle_event(event);
            case PanelKind::kClipboard:
                return clipboard_->handle_event(event);
            case PanelKind::kHandwriting:
                return handwriting_event(event);
            case PanelKind::kToolbox:
                return toolbox_.handle_event(event);
            case PanelKind::kToolbarEditor:
                return toolbar_editor_->handle_event(event);
            default:
                return {};
        }
    }

    void set_composition(std::string text, std::vector<std::string> candidates) {
        if (active_kind_ == PanelKind::kClipboard && clipboard_) {
            clipboard_->set_composition(std::move(text), std::move(candidates));
        }
    }

    NativePanelAction poll(std::uint64_t now) {
        if (notice_.panel_generation != 0 || view_generation() == 0) return {};
        switch (active_kind_) {
            case PanelKind::kSymbols:
                symbols_->poll();
                break;
            case PanelKind::kClipboard:
                if (auto action = clipboard_->poll()) return *std::move(action);
                break;
            case PanelKind::kHandwriting:
                (void)handwriting_->poll(now);
                break;
            case PanelKind::kToolbarEditor:
                // The next refresh sees the new revision either way.
                (void)toolbar_editor_->poll_result();
                break;
            default:
                break;
        }
        return {};
    }

    std::optional<std::uint64_t> next_deadline(std::uint64_t now) const {
        if (handwriting_ && active_kind_ == PanelKind::kHandwriting &&
            notice_.panel_generation == 0) {
            return handwriting_->next_deadline(now);
        }
        return std::nullopt;
    }

    void close() {
        notice_ = NativePanelFrame{};
        switch (active_kind_) {
            case PanelKind::kSymbols:
                if (symbols_) symbols_->close();
                break;
            case PanelKind::kSoftKeyboard:
                keyboard_.reset();
                break;
            case PanelKind::kClipboard:
                if (clipboard_) clipboard_->close();
                break;
            case PanelKind::kHandwriting:
                if (handwriting_) handwriting_->close();
                break;
            case PanelKind::kToolbox:
                toolbox_.reset();
                break;
            case PanelKind::kToolbarEditor:
                if (toolbar_editor_) toolbar_editor_->close();
                break;
            default:
                break;
        }
    }

    void on_commit_result(NativePanelKind kind, int outcome) {
        const int mapped = outcome == 0 || outcome == 1 ? outcome : 2;
        switch (kind) {
            case PanelKind::kSymbols:
                if (symbols_) symbols_->on_commit_result(mapped);
                break;
            case PanelKind::kClipboard:
                if (clipboard_) clipboard_->on_commit_result(mapped);
                break;
            case PanelKind::kHandwriting:
                answer_handwriting(outcome);
                break;
            default:
                break;
        }
    }

private:
    std::uint64_t view_generation() const { return view().panel_generation; }

    // The request a commit action carries is kept until the host answers it: the
    // panel may close before the answer comes, and then only this copy can still
    // settle the request on the panel's books.
    NativePanelAction handwriting_event(const NativePanelEvent& event) {
        NativePanelAction action = handwriting_->handle_event(event);
        if (action.type == NativePanelAction::kCommitText) {
            handwriting_commit_ = handwriting_->pending_commit();
        }
        return action;
    }

    void answer_handwriting(int code) {
        if (!handwriting_) return;
        std::optional<Handwriting::CommitRequest> request = std::exchange(handwriting_commit_, {});
        if (!request) request = handwriting_->pending_commit();
        if (!request) return;
        Handwriting::CommitOutcome outcome;
        outcome.request = *std::move(request);
        outcome.result = code == 0 ? 0 : code == 1 ? 1 : 2;
        outcome.may_retry = outcome.may_continue = code == 0 || code == 1;
        (void)handwriting_->on_commit_result(outcome);
    }

    std::unique_ptr<NativeSymbolPanel> make_symbol_panel() const {
        NativeSymbolPanel::Options symbol_options;
        symbol_options.dictionary_path =
            resource_path(options_.resource_dir, "dict/symbol_v0.2.lexon");
        symbol_options.data_dir = resource_path(options_.resource_dir, "data/symbol");
        symbol_options.recent_path =
            data_root(options_.config_file) / "symbol/Tesselink-symbol-v1.ini";
        symbol_options.on_wake = options_.wake;
        return std::make_unique<NativeSymbolPanel>(std::move(symbol_options));
    }

    bool open_handwriting(const NativeInputFrame& target, std::uint64_t generation,
                          const SharedFlag& alive, bool dark, double scale) {
        const bool ready =
            target.preedit.empty() && options_.panel_target_ready && options_.panel_target_ready();
        if (!ready) {
            notice_.kind = PanelKind::kHandwriting;
            notice_.panel_generation = generation;
            notice_.panel_revision = 1;
            notice_.alive = alive;
            notice_.title = "手写输入";
            notice_.footer = kHandwritingNoticeFooter;
            return true;
        }
        if (!handwriting_) {
            const auto identifier = make_panel_identifier();
            handwriting_ = std::make_unique<NativeHandwritingPanel>(
                identifier[0], identifier[1], fixed_model_info(),
                Handwriting::make_backend_factory(
                    resource_path(options_.resource_dir,
                                  "Tesselink/handwriting/hw_handwriting.onnx"),
                    resource_path(options_.resource_dir, "Tesselink/handwriting/vocab_hz.txt")),
                Handwriting::WorkerTiming{std::chrono::milliseconds(300),
                                          std::chrono::milliseconds(60000)});
        }
        NativeHandwritingPanel::Target record;
        record.target_id = big_endian_target(target.context_id);
        record.panel_generation = generation;
        record.number = 1;
        return handwriting_->open(record, generation, alive, steady_now(), dark, scale);
    }

    bool open_toolbar_editor(std::uint64_t generation, const SharedFlag& alive, bool dark,
                             double scale) {
        if (options_.toolbar_metrics && !options_.toolbar_metrics().editable) return false;
        if (!toolbar_editor_) {
            NativeToolbarCustomization::Options editor_options;
            editor_options.path = options_.config_file;
            editor_options.notify = options_.wake;
            toolbar_editor_ =
                std::make_unique<NativeToolbarCustomization>(std::move(editor_options));
        }
        if (options_.toolbar_metrics) toolbar_editor_->set_rules(options_.toolbar_metrics());
        if (options_.state_item_info)
            toolbar_editor_->set_default_items(options_.state_item_info());
        if (options_.state_item_color) toolbar_editor_->set_skin_color(options_.state_item_color());
        toolbar_editor_->open(generation, alive, dark, 0, 0, scale);
        return true;
    }

    static std::uint64_t steady_now() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }

    // Destroyed in reverse order: the notice, the editor, the panels, then the options.
    NativePanelModelOptions options_;
    std::unique_ptr<NativeSymbolPanel> symbols_;
    std::unique_ptr<NativeClipboardPanel> clipboard_;
    std::unique_ptr<NativeHandwritingPanel> handwriting_;
    std::optional<Handwriting::CommitRequest> handwriting_commit_;  // asked, not yet answered
    NativeKeyboardPanel keyboard_;
    NativeToolboxPanel toolbox_;
    std::unique_ptr<NativeToolbarCustomization> toolbar_editor_;
    NativePanelKind active_kind_ = PanelKind::kSymbols;
    NativePanelFrame notice_;
};

}  // namespace

NativeClipboardPanel::Options make_clipboard_panel_options(const NativePanelModelOptions& options) {
    const std::filesystem::path config_dir = options.config_file.parent_path();
    const std::filesystem::path root = config_dir.parent_path();
    NativeClipboardPanel::Options result;
    result.database_path = root / "db/Tesselink.db";
    result.account_session_path = config_dir / "account_session.json";
    result.ui_preference_path = config_dir / "daily_phrase_ui.ini";
    result.socket_name =
        runtime_endpoint_path(DailyPhraseIpc::socket_name(root.native())).value_or(std::string());
    result.on_wake = options.wake;
    return result;
}

std::array<std::uint64_t, 2> make_panel_identifier(const RandomBytesSource& source) {
    const std::u16string text = random_uuid_text(source ? source : kernel_random_bytes());
    const auto id = parse_hex128(text);
    if (!id) return {0, 0};
    // The text names the bytes in order; the words keep them in memory order.
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(id->high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(id->low >> (56 - 8 * i));
    }
    std::array<std::uint64_t, 2> words{};
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

NativeHostPanels::Ports make_native_panel_models(NativePanelModelOptions options) {
    auto models = std::make_shared<Models>(std::move(options));
    NativeHostPanels::Ports ports;
    ports.open = [models](NativePanelKind kind, const NativeInputFrame& target,
                          std::uint64_t generation, const SharedFlag& alive, bool dark,
                          double scale, NativeKeyboardLayout layout) {
        return models->open(kind, target, generation, alive, dark, scale, layout);
    };
    ports.view = [models] { return models->view(); };
    ports.handle_event = [models](const NativePanelEvent& event) {
        return models->handle_event(event);
    };
    ports.set_composition = [models](std::string text, std::vector<std::string> candidates) {
        models->set_composition(std::move(text), std::move(candidates));
    };
    ports.poll = [models](std::uint64_t now) { return models->poll(now); };
    ports.next_deadline = [models](std::uint64_t now) { return models->next_deadline(now); };
    ports.close = [models] { models->close(); };
    ports.on_commit_result = [models](NativePanelKind kind, int outcome) {
        models->on_commit_result(kind, outcome);
    };
    return ports;
}

}  // namespace Tesselink::Linux
