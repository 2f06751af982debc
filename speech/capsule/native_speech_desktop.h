#pragma once

// The speech program's capsule: the small always-on-top X11 window that shows a
// speech round, and the CLIPBOARD selection it can hold with recognised text.
// Every X request, all painting and all clipboard serving happen on one display
// thread of its own; the callers only hand requests over and wake that thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "speech/offline_snapshot.h"
#include "speech/role_services.h"
#include "speech/speech_seams.h"

namespace Tesselink::Linux::Asr {

// What the display thread has done so far; for tests and benchmarks.
struct CapsuleDiagnostics {
    std::uint64_t passes = 0;              // loop passes of the display thread
    std::uint64_t frames = 0;              // frames put on screen
    std::uint64_t connections = 0;         // X connections opened
    std::uint64_t button_events = 0;       // presses and releases handed to the pointer tracker
    std::uint32_t window = 0;              // the capsule window; 0 when none
    std::uint32_t visual = 0;              // the visual chosen for it
    std::uint32_t colormap = 0;            // its own colormap; 0 when none
    bool argb = false;                     // the 32-bit ARGB visual is in use
    bool shown = false;                    // a presentation is on screen
    std::int64_t timeline_started_at = 0;  // steady ns when the shown round's timeline began
    Tesselink::Asr::PresentationStamp frame_stamp;  // the stamp of the last frame shown
    std::size_t queued_copies = 0;  // copy requests not yet taken by the display thread
    std::uint64_t refreshes = 0;    // refresh requests taken
    bool idle = false;              // asleep with nothing left to do
    bool glass = false;             // the built-in glass look is in use
    bool dark = false;              // drawn in its dark variant
    bool watching_desktop = false;  // the desktop colour scheme is followed
    std::string counter;            // the elapsed time the glass body last showed; "" when none
};

class NativeSpeechDesktop final : public IRoleCapsule {
public:
    using Presentation = Tesselink::Asr::SpeechPresentation;

    // All are called on the display thread and must only post work elsewhere.
    struct Ports {
        // A click on the capsule produced this action.
        std::function<void(Tesselink::Asr::SpeechPresentationAction)> action;
        // The I/O deadline was set or cleared, or the clipboard was lost.
        std::function<void()> changed;
        // Optional: just before each skin capture (tests make the capture slow with it).
        std::function<void()> capturing_skin;
        // Optional: steady-clock nanoseconds for the glass look's timeline (its
        // opening, level smoothing and elapsed-time counter); the steady clock when
        // empty. Tests step the counter with it.
        std::function<std::int64_t()> timeline_clock;
    };

    // Starts the display thread. Throws std::system_error when the eventfd
    // ("native ASR display eventfd") or the thread cannot be made.
    NativeSpeechDesktop(std::filesystem::path config_path, std::filesystem::path program_dir,
                        Ports ports);
    // Closes the display, fails waiting copies and joins the thread.
    ~NativeSpeechDesktop() override;
    NativeSpeechDesktop(const NativeSpeechDesktop&) = delete;
    NativeSpeechDesktop& operator=(const NativeSpeechDesktop&) = delete;

    // The three below return false once the display has closed or its wake-up failed.
    // Only the newest presentation is shown; it cancels a dismiss not yet taken.
    [[nodiscard]] bool present(Presentation presentation) override;
    [[nodiscard]] bool dismiss() override;
    // A re-render with a fresh skin capture when next shown.
    [[nodiscard]] bool request_refresh() override;
    // Any thread; blocks at most 1.1 s. True only when the capsule owns CLIPBOARD
    // with exactly this text.
    [[nodiscard]] bool copy(const std::u16string& text) override;
    [[nodiscard]] bool holds_clipboard() override;
    // Steady-clock ms by which the X request now in progress must be abandoned.
    [[nodiscard]] std::optional<std::int64_t> io_deadline() override;
    // Breaks the blocked X request when `now_ms` has reached its deadline.
    void expire_io(std::int64_t now_ms) override;

    [[nodiscard]] CapsuleDiagnostics diagnostics() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The role's factory of its capsule: the real one over the X display.
[[nodiscard]] std::shared_ptr<IRoleCapsule> make_native_speech_capsule(
    const std::filesystem::path& config_path, const std::filesystem::path& program_dir,
    CapsulePorts ports);

}  // namespace Tesselink::Linux::Asr
