#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tesselink::Peers {

// A stand-in for the outside daily-phrase service, on a Unix socket at
// runtime_endpoint_path(socket_name(text)) with a thread of its own, joined by the
// destructor. It serves both of the service's dialects: the candidate client's
// context, query (pages of up to 100), subscribe and "changed" events, and the
// clipboard panel's query (pages of 20, groups), resolve, create_phrase and
// update_phrase. Every query reply carries the members of both dialects. It checks
// nothing it need not (no scope, epoch or version checks), records every request
// line and the time of every connection, and injects one fault at a time on the
// next reply of an operation. Public calls are thread-safe.
class DailyPhraseService {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::string text;  // names the socket, as the host's user data directory does
        // Binds as the current user, then drops the whole process to uid and gid 65534
        // before listening, so peers see a listener of another user. Programs only.
        bool foreign_user = false;
        // Called on the service thread with one line per event ("closed <bytes>" when a
        // connection ends, with the bytes it received).
        std::function<void(const std::string&)> report;
    };

    // A row of a snapshot, written with the members of both dialects.
    struct Row {
        std::string id;
        std::string content;
        std::string input_code;
        std::string pinyin;
        std::int64_t revision = 1;
        std::string group_id;
        std::string tag;
        std::string code_mode = "manual";
    };

    explicit DailyPhraseService(Options options);
    ~DailyPhraseService();
    DailyPhraseService(const DailyPhraseService&) = delete;
    DailyPhraseService& operator=(const DailyPhraseService&) = delete;

    [[nodiscard]] bool started() const;
    [[nodiscard]] std::string path() const;

    // One line of the command language the program reads on its standard input:
    //   scope TEXT | epoch TEXT | revision N | hints on|off
    //   rows JSON-ARRAY | row JSON-OBJECT | groups JSON-ARRAY
    //   changed | event RAW-LINE
    //   delay OPERATION MS | cut OPERATION | flood OPERATION | bad-page
    //   revision-after-page N | refuse on|off
    // OPERATION is an operation name or "*" for any. False for a line it does not know.
    bool command(std::string_view line);

    void set_scope(std::string scope);
    void set_epoch(std::string epoch);
    void set_revision(std::int64_t revision);
    void set_hints(bool enabled);
    void set_rows(const std::vector<Row>& rows);
    // Rows exactly as sent, for rows the client must refuse.
    void set_raw_rows(nlohmann::json rows);
    void set_groups(nlohmann::json groups);

    // To every subscribed connection: {"epoch","event":"changed","revision"} with the
    // current epoch and revision.
    void emit_changed();
    // A raw line (a line feed is added) to every subscribed connection.
    void emit_line(std::string line);

    // Faults, each used up by the next reply of the operation.
    void delay_next(std::string operation, std::chrono::milliseconds delay);
    void cut_next(std::string operation);    // half the reply, no line feed, then closes
    void flood_next(std::string operation);  // 17 MiB without a line feed instead
    void bad_page_next();                    // the next query page holds one row too few
    // After answering the next query page, the snapshot's revision becomes `revision`.
    void revision_after_next_page(std::int64_t revision);
    // While set, every connection is closed as soon as it is accepted.
    void refuse(bool on);

    [[nodiscard]] std::vector<std::string> requests() const;
    [[nodiscard]] std::vector<Clock::time_point> connection_times() const;
    [[nodiscard]] std::size_t subscribers() const;
    // True once the count is reached; false after `timeout`.
    [[nodiscard]] bool wait_for_requests(std::size_t count,
                                         std::chrono::milliseconds timeout) const;
    // True once a request line equal to `line` was recorded; false after `timeout`.
    [[nodiscard]] bool wait_for_request(const std::string& line,
                                        std::chrono::milliseconds timeout) const;
    [[nodiscard]] bool wait_for_connections(std::size_t count,
                                            std::chrono::milliseconds timeout) const;
    [[nodiscard]] bool wait_for_subscribers(std::size_t count,
                                            std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Peers
