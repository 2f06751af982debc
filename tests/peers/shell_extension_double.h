#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tesselink::Peers {

// The GNOME Shell extension as the host sees it on the user bus: owns
// "org.tesselink.Shell1" at "/org/tesselink/Shell1". Records every "SetShortcuts"
// call and emits "Shortcut" on request; answers "Hello" as the test sets, records
// "Stage", "Present", "Retire", "Copy" and "Paste" with their description and pixels,
// answers them as the test sets and, when asked, reports "staged", "applied" and
// "retired" for the revision it received. Calls with another signature are refused by
// the bus library, as the real extension would. Serves on its own thread; every method
// may be called from any thread.
class ShellExtensionDouble {
public:
    struct Registration {
        std::uint32_t version = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (slot, letter)
        friend bool operator==(const Registration&, const Registration&) = default;
    };

    // How a call is answered.
    enum class Answer { reply, error, hold };

    // One call of the display protocol.
    struct Call {
        std::string method;
        std::string description;  // the JSON text
        std::vector<std::uint8_t> pixels;
        std::string text;  // Copy's second argument
    };

    // Connects to the bus at `address` and takes the name; ok() tells whether it did.
    explicit ShellExtensionDouble(const std::string& address);
    ~ShellExtensionDouble();
    ShellExtensionDouble(const ShellExtensionDouble&) = delete;
    ShellExtensionDouble& operator=(const ShellExtensionDouble&) = delete;

    [[nodiscard]] bool ok() const;

    // The call at `index` (0 for the first), once it has arrived.
    [[nodiscard]] std::optional<Registration> wait_for_registration(
        std::size_t index, std::chrono::milliseconds timeout);
    [[nodiscard]] std::vector<Registration> registrations() const;

    // Emits "Shortcut" with (version, slot).
    void emit_shortcut(std::uint32_t version, std::uint32_t slot);
    // Emits "Shortcut" with one string, which the host must not read as a press.
    void emit_malformed_shortcut();
    // Gives the name up and takes it again, as a restarted shell would.
    void restart_name();
    // Gives the name up and lets a new connection take it: the unique name changes.
    void move_name_to_new_connection();
    // Gives the name up for good.
    void release_name();

    // Hello: `reply` answers with `hello_text`, `error` with an error, `hold` keeps the
    // call unanswered until answer_held_hellos.
    void set_hello(Answer answer, std::string hello_text);
    void answer_held_hellos();
    [[nodiscard]] std::size_t hello_count() const;
    // Blocks until `count` Hello calls have come.
    [[nodiscard]] bool wait_for_hellos(std::size_t count, std::chrono::milliseconds timeout);
    // The connection's unique name.
    [[nodiscard]] std::string unique_name() const;

    // Stage, Present, Retire, Copy, Paste.
    void set_call_answer(Answer answer);
    // When set, each accepted Stage, Present and Retire is followed by "staged",
    // "applied" or "retired" naming the call's own session, epoch, ticket, generation,
    // role and revision.
    // `retired` false leaves Retire unreported.
    void set_auto_reports(bool on, bool retired = true);
    // When set, only the calls it passes get their automatic report; any thread, not
    // from inside the filter.
    void set_report_filter(std::function<bool(const Call&)> filter);
    // Emits the report `kind` ("staged", "applied", "retired", "failed") naming the
    // call's own session, epoch, ticket, generation, role and revision.
    void emit_report(const Call& call, const std::string& kind);
    [[nodiscard]] std::vector<Call> calls() const;
    [[nodiscard]] bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout);

    // Emits the report `kind` as emit_report does, with the members of the JSON object
    // `fields` added (they replace members of the same name): a "pointer" report with
    // its "event", "x" and "y", a "key" report, a "clipboard" report.
    void emit_report(const Call& call, const std::string& kind, const std::string& fields);

    // How Copy and Paste are answered (the other calls keep set_call_answer's answer),
    // and, with `report`, the "clipboard" report that follows each answered one: its
    // "operation", `success` and, for Paste, `paste_text`.
    struct ClipboardScript {
        Answer answer = Answer::reply;
        bool report = true;
        bool success = true;
        std::string paste_text;
    };
    void set_clipboard_script(ClipboardScript script);

    // True once the bus daemon has routed everything this double sent before: a round
    // trip to the daemon, which handles one connection's messages in order.
    [[nodiscard]] bool sync(std::chrono::milliseconds timeout);

    // Emits "Event" with any text, from the owner of the name or from another
    // connection.
    void emit_event(std::string text);
    void emit_event_from_other_connection(std::string text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Peers
