/*
 * Answers JSON lines on a Unix socket from rows, groups, scope, epoch and revision held in memory,
 * and spoils chosen replies on request. State::start binds the socket and launches one thread,
 * whose poll loop accepts connections, splits input into lines, has reply_to build answers and
 * queues them with the time they fall due. Public setters change the shared records under one
 * mutex, while connections belong to the service thread alone. Events cross to that thread through
 * a list of broadcasts and an eventfd that wakes the loop. The wait methods sleep on a condition
 * variable until the records satisfy them.
 */
#include "tests/peers/daily_phrase_service.h"

#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/runtime_endpoint.h"
#include "common/unique_fd.h"
#include "dictionary/daily_phrase_snapshot.h"

namespace Tesselink::Peers {
namespace {

namespace Ipc = Linux::DailyPhraseIpc;

constexpr uid_t kForeignUser = 65534;
constexpr std::size_t kFloodBytes = std::size_t{17} << 20;
constexpr std::int64_t kLargestPage = 100;

// What to do to one reply. A delay combines with either of the other two; when both cut and flood
// are set, handle_line applies the cut.
struct Fault {
    std::optional<std::chrono::milliseconds> delay;
    bool cut = false;
    bool flood = false;
};

// One queued piece of output. It is not sent before `at`, and `sent` marks how far a partial send
// got, so the next attempt goes on from there.
struct Outgoing {
    DailyPhraseService::Clock::time_point at;
    std::string bytes;
    std::size_t sent = 0;
    bool close_after = false;
};

// `in` holds bytes that do not yet form a whole line. `out` is sent strictly in order, so a
// delayed entry at the front also holds back whatever is queued behind it. `received` only counts
// bytes for the closing report.
struct Connection {
    Linux::UniqueFd fd;
    std::string in;
    std::deque<Outgoing> out;
    std::size_t received = 0;
    bool subscriber = false;
};

nlohmann::json row_json(const DailyPhraseService::Row& row) {
    return {{"id", row.id},         {"content", row.content},    {"input_code", row.input_code},
            {"pinyin", row.pinyin}, {"revision", row.revision},  {"group_id", row.group_id},
            {"tag", row.tag},       {"code_mode", row.code_mode}};
}

DailyPhraseService::Row named_row(std::string id, std::string content) {
    DailyPhraseService::Row row;
    row.id = std::move(id);
    row.content = std::move(content);
    return row;
}

// Accepts only text that is a number from end to end: "-3" gives -3, while "", "12x", "+3" and
// values beyond 64 bits give nullopt.
std::optional<std::int64_t> number_of(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Shared between the callers' threads and the service thread. `options`, `path`, `listener` and
// `wake` are set before the thread starts and then only read while it runs, so they need no lock.
struct DailyPhraseService::State {
    using Row = DailyPhraseService::Row;

    Options options;
    std::string path;
    Linux::UniqueFd listener;
    Linux::UniqueFd wake;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Guarded by mutex; `changed` is notified whenever a record grows.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string scope = "guest";
    std::string epoch = "e1";
    std::int64_t revision = 1;
    bool hints = true;
    nlohmann::json rows = nlohmann::json::array();
    nlohmann::json groups = nlohmann::json::array();
    // Keyed by operation name or "*"; an entry lives until take_fault removes it.
    std::map<std::string, Fault> faults;
    bool bad_page = false;
    std::optional<std::int64_t> revision_after_page;
    bool refusing = false;
    std::vector<std::string> broadcasts;
    std::vector<std::string> requests;
    std::vector<Clock::time_point> connections;
    // Equals the number of open connections whose `subscriber` flag is set; handle_line raises it
    // and close_connection lowers it.
    std::size_t subscriber_count = 0;
    std::uint64_t created = 0;

    // Service thread only.
    std::vector<Connection> open;

    // Adds one to the eventfd counter, which makes it readable and ends the poll in run(). Several
    // pokes before the next read merge into one wake-up.
    void poke() const {
        const std::uint64_t one = 1;
        while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Takes the mutex itself, so it must not be called with the lock held. The line goes to
    // whoever is subscribed when the service thread picks it up; with no subscriber it is dropped.
    void broadcast(std::string line) {
        {
            std::lock_guard lock(mutex);
            broadcasts.push_back(std::move(line));
        }
        poke();
    }

    // Under the lock.
    [[nodiscard]] std::string changed_line() const {
        return nlohmann::json{
            {"event", Ipc::kEventChanged}, {"epoch", epoch}, {"revision", revision}}
            .dump();
    }

    // Under the lock.
    Fault take_fault(const std::string& operation) {
        // A fault set for the operation by name goes first and leaves a "*" fault in place for a
        // later request.
        for (const std::string& key : {operation, std::string("*")}) {
            if (auto at = faults.find(key); at != faults.end()) {
                Fault fault = at->second;
                faults.erase(at);
                return fault;
            }
        }
        return {};
    }

    // Under the lock.
    nlohmann::json query_reply(const nlohmann::json& request) {
        const std::string group = Ipc::string_of(Ipc::member(request, "group_id"));
        const std::string search = Ipc::string_of(Ipc::member(request, "search"));
        const std::int64_t offset =
            std::max<std::int64_t>(0, Ipc::integer_of(Ipc::member(request, "offset")));
        // A request for 500 rows gets at most 100, and a negative limit counts as 0, which yields
        // an empty page.
        const std::int64_t limit = std::clamp<std::int64_t>(
            Ipc::integer_of(Ipc::member(request, "limit")), 0, kLargestPage);
        nlohmann::json chosen = nlohmann::json::array();
        for (const auto& row : rows) {
            if (!group.empty() && Ipc::string_of(Ipc::member(row, "group_id")) != group) continue;
            if (!search.empty() &&
                Ipc::string_of(Ipc::member(row, "content")).find(search) == std::string::npos)
                continue;
            chosen.push_back(row);
        }
        nlohmann::json page = nlohmann::json::array();
        // Counts the rows that passed the filters, not those on the page: with 250 matches, offset
        // 200 and limit 100, the page holds rows 200 to 249 and the total stays 250.
        const auto total = static_cast<std::int64_t>(chosen.size());
        // Testing against the total first also means that `offset + limit` is never computed for
        // an offset past the end, where a huge offset could overflow.
        for (std::int64_t i = offset; i < total && i < offset + limit; ++i)
            page.push_back(chosen[static_cast<std::size_t>(i)]);
        // Makes the page disagree with `total`, which was taken before. An empty page has no row
        // to lose, so it gains one instead.
        if (bad_page) {
            bad_page = false;
            if (page.empty())
                page.push_back(row_json(named_row("extra", "多余")));
            else
                page.erase(page.size() - 1);
        }
        nlohmann::json reply = {{"ok", true},      {"scope", scope},       {"epoch", epoch},
                                {"total", total},  {"revision", revision}, {"hints_enabled", hints},
                                {"phrases", page}, {"groups", groups},     {"message", ""}};
        // Comes after the reply is built, so this page still carries the old revision and the next
        // one shows the new value. The exchange clears the setting, so it works once.
        if (revision_after_page) revision = *std::exchange(revision_after_page, std::nullopt);
        return reply;
    }

    // Under the lock.
    nlohmann::json* find_row(const std::string& id) {
        for (auto& row : rows)
            if (Ipc::string_of(Ipc::member(row, "id")) == id) return &row;
        return nullptr;
    }

    // Under the lock. The reply to one request; `subscribe` is set for a subscription.
    nlohmann::json reply_to(const nlohmann::json& request, bool& subscribe,
                            std::vector<std::string>& events) {
        const std::string operation = Ipc::string_of(Ipc::member(request, "operation"));
        if (operation == Ipc::kOperationContext)
            return {{"ok", true}, {"scope", scope}, {"epoch", epoch}, {"message", ""}};
        if (operation == Ipc::kOperationQuery) return query_reply(request);
        if (operation == Ipc::kOperationSubscribe) {
            subscribe = true;
            return {{"ok", true}, {"subscribed", true}, {"scope", scope}, {"epoch", epoch}};
        }
        const std::string id = Ipc::string_of(Ipc::member(request, "entity_id"));
        const std::int64_t expected = Ipc::integer_of(Ipc::member(request, "expected_revision"));
        if (operation == "resolve") {
            const nlohmann::json* row = find_row(id);
            // Resolving needs the exact revision the client saw: a row now at revision 3 is not
            // found by a request that expects 2.
            if (!row || Ipc::integer_of(Ipc::member(*row, "revision")) != expected)
                return {{"ok", false}, {"message", "no such phrase"}};
            return {{"ok", true}, {"content", Ipc::member(*row, "content")}, {"message", ""}};
        }
        if (operation == "create_phrase" || operation == "update_phrase") {
            const nlohmann::json& fields = Ipc::member(request, "fields");
            nlohmann::json* row = nullptr;
            if (operation == "update_phrase") {
                row = find_row(id);
                // Optimistic locking: an update that expects revision 3 succeeds on a row at 3 and
                // leaves it at 4, so a second update still expecting 3 is turned down.
                if (!row || Ipc::integer_of(Ipc::member(*row, "revision")) != expected)
                    return {{"ok", false}, {"message", "the phrase changed"}};
                (*row)["revision"] = Ipc::integer_of(Ipc::member(*row, "revision")) + 1;
            } else {
                // New ids run p1, p2 and so on, and the row starts at revision 1 from the Row
                // defaults. The pointer is taken after push_back, since growing the array may move
                // its elements.
                rows.push_back(row_json(named_row("p" + std::to_string(++created), "")));
                row = &rows.back();
            }
            // All five members are overwritten on an update as well; nothing is merged with the
            // row's former values.
            for (const char* name : {"content", "tag", "group_id", "input_code", "code_mode"})
                (*row)[name] = Ipc::string_of(Ipc::member(fields, name));
            // The snapshot's own revision, separate from the row's. It is raised before
            // changed_line() so that the event announces the new number.
            ++revision;
            events.push_back(changed_line());
            return {{"ok", true},
                    {"id", (*row)["id"]},
                    {"revision", (*row)["revision"]},
                    {"message", ""}};
        }
        return {{"ok", false}, {"message", "unknown operation"}};
    }

    // Records the request, works out the reply and queues it. The content is fixed here, so a
    // delayed reply shows the state at the time of the request, not at the time of sending.
    void handle_line(Connection& connection, const std::string& line) {
        const nlohmann::json request = Ipc::parse_reply(line);
        const std::string operation = Ipc::string_of(Ipc::member(request, "operation"));
        bool subscribe = false;
        std::vector<std::string> events;
        nlohmann::json reply;
        Fault fault;
        {
            // One lock spans the record, the reply and the subscriber count, so a waiter that sees
            // the request also sees its effects, though the reply itself may not have been sent
            // yet.
            std::lock_guard lock(mutex);
            requests.push_back(line);
            reply = reply_to(request, subscribe, events);
            fault = take_fault(operation);
            // A repeated subscribe on the same connection is not counted again, because closing
            // takes off just one.
            if (subscribe && !connection.subscriber) ++subscriber_count;
        }
        changed.notify_all();
        connection.subscriber = connection.subscriber || subscribe;
        Outgoing out;
        out.at = Clock::now() + fault.delay.value_or(std::chrono::milliseconds(0));
        out.bytes = reply.dump() + "\n";
        // Half of the line always lacks the closing line feed: a reply of 101 bytes with its line
        // feed is cut to 50. After that the connection closes, and anything queued later is lost.
        if (fault.cut) {
            out.bytes.resize(out.bytes.size() / 2);
            out.close_after = true;
        } else if (fault.flood) {
            out.bytes.assign(kFloodBytes, 'x');
            out.close_after = true;
        }
        connection.out.push_back(std::move(out));
        // Needs the lock released, as broadcast() takes it. The lines reach the connections on a
        // later turn of the loop, so a subscriber that made the change gets its reply queued
        // before the event.
        for (auto& event : events) broadcast(std::move(event));
    }

    // Drops the connection along with any output not yet sent. The report runs without the lock,
    // so the callback may call public methods that take it.
    void close_connection(std::size_t at) {
        report("closed " + std::to_string(open[at].received));
        if (open[at].subscriber) {
            std::lock_guard lock(mutex);
            --subscriber_count;
        }
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
        changed.notify_all();
    }

    void report(const std::string& line) const {
        if (options.report) options.report(line);
    }

    void accept_one() {
        Linux::UniqueFd fd(
            ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) return;
        bool refused = false;
        {
            std::lock_guard lock(mutex);
            // Noted before the refusal is looked at, so refused attempts count in
            // connection_times() and wait_for_connections() too.
            connections.push_back(Clock::now());
            refused = refusing;
        }
        changed.notify_all();
        if (refused) {
            report("closed 0");
            return;
        }
        open.push_back(Connection{std::move(fd), {}, {}, 0, false});
    }

    // False when the connection ended.
    bool read_from(Connection& connection) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(connection.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                connection.received += static_cast<std::size_t>(n);
                connection.in.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            const bool alive = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            std::size_t line_feed;
            while ((line_feed = connection.in.find('\n')) != std::string::npos) {
                handle_line(connection, connection.in.substr(0, line_feed));
                connection.in.erase(0, line_feed + 1);
            }
            return alive;
        }
    }

    // False when the connection ended or is to be closed.
    static bool write_to(Connection& connection) {
        while (!connection.out.empty() && connection.out.front().at <= Clock::now()) {
            Outgoing& front = connection.out.front();
            while (front.sent < front.bytes.size()) {
                const ssize_t n =
                    ::send(connection.fd.get(), front.bytes.data() + front.sent,
                           front.bytes.size() - front.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    front.sent += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
                }
            }
            // Copied out because pop_front() destroys the entry that `front` refers to.
            const bool close_after = front.close_after;
            connection.out.pop_front();
            if (close_after) return false;
        }
        return true;
    }

    void take_broadcasts() {
        std::uint64_t count = 0;
        // The counter is emptied before the list is taken. A line added after the swap then has
        // its poke still pending and wakes the loop again; the other way round, that wake-up could
        // be swallowed and the line left waiting.
        while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex);
            lines.swap(broadcasts);
        }
        for (auto& connection : open)
            if (connection.subscriber)
                for (const auto& line : lines)
                    connection.out.push_back({Clock::now(), line + "\n", 0, false});
    }

    // Rebuilds the poll set on each turn: the eventfd at 0, the listener at 1, and connection i at
    // i + 2. Without delayed output it sleeps with no timeout until a descriptor stirs.
    void run() {
        while (!stop.load()) {
            std::vector<pollfd> fds{{wake.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
            int timeout_ms = -1;
            const auto now = Clock::now();
            for (const auto& connection : open) {
                short events = POLLIN;
                if (!connection.out.empty()) {
                    const auto at = connection.out.front().at;
                    // POLLOUT is asked for only when something is due; an idle socket is nearly
                    // always writable and would keep the loop spinning.
                    if (at <= now) {
                        events |= POLLOUT;
                    } else {
                        // Rounded up, so that 0.4 ms left becomes 1 ms and not 0, which would poll
                        // repeatedly until the time came. The shortest wait wins: delays of 300
                        // and 50 ms give 50.
                        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(at - now);
                        const int ms = static_cast<int>(wait.count());
                        timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
                    }
                }
                fds.push_back({connection.fd.get(), events, 0});
            }
            if (::poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) return;
            if (fds[0].revents) take_broadcasts();
            // Closing from the back keeps the earlier positions valid.
            for (std::size_t i = open.size(); i-- > 0;) {
                const short revents = fds[i + 2].revents;
                bool alive = true;
                if (revents & (POLLIN | POLLHUP | POLLERR)) alive = read_from(open[i]);
                // Tried whatever poll reported, because a delayed reply falls due through the
                // timeout and not through an event.
                if (alive) alive = write_to(open[i]);
                if (!alive) close_connection(i);
            }
            // Accepting comes last: a connection added earlier would have no entry in `fds`, and
            // the loop above would read past its end.
            if (fds[1].revents & POLLIN) accept_one();
        }
    }

    bool start() {
        const auto endpoint = Linux::runtime_endpoint_path(Ipc::socket_name(options.text));
        // The strict comparison leaves room for the terminating zero, which the zeroed address
        // supplies.
        if (!endpoint || endpoint->size() >= sizeof(sockaddr_un::sun_path)) return false;
        path = *endpoint;
        if (!Linux::remove_stale_socket(path)) return false;
        wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!wake.valid() || !listener.valid()) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
            return false;
        // The kernel records the listener's credentials at listen(), so the drop
        // comes between bind and listen.
        if (options.foreign_user && (::setgroups(0, nullptr) != 0 || ::setgid(kForeignUser) != 0 ||
                                     ::setuid(kForeignUser) != 0))
            return false;
        if (::listen(listener.get(), 64) != 0) return false;
        // The last step, so the thread finds its descriptors and options complete, and a joinable
        // thread means that start() succeeded.
        thread = std::thread([this] { run(); });
        return true;
    }

    template <typename Predicate>
    bool wait_until(std::chrono::milliseconds timeout, Predicate ready) const {
        // The predicate runs under the lock and is tested before the first sleep, so a condition
        // already met returns at once and a notification sent earlier is not missed.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return ready(); });
    }
};

DailyPhraseService::DailyPhraseService(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    // On failure the empty path keeps the destructor from unlinking a socket file that this object
    // does not serve.
    if (!state_->start()) {
        state_->listener.reset();
        state_->path.clear();
    }
}

DailyPhraseService::~DailyPhraseService() {
    if (state_->thread.joinable()) {
        // The flag is set before the poke; a loop woken first could see it still false and go back
        // to sleep, and join() would then hang.
        state_->stop.store(true);
        state_->poke();
        state_->thread.join();
    }
    // After a change of user the process no longer runs as the one that bound the socket, so the
    // file is left in place.
    if (!state_->path.empty() && !state_->options.foreign_user) ::unlink(state_->path.c_str());
}

bool DailyPhraseService::started() const {
    return state_->thread.joinable();
}

std::string DailyPhraseService::path() const {
    return state_->path;
}

// Splits at the first space only, so the rest may itself hold spaces, as JSON and raw event lines
// do. A verb without text leaves the rest empty: "scope" alone sets an empty scope.
bool DailyPhraseService::command(std::string_view line) {
    const auto space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    const auto on_off = [&]() -> std::optional<bool> {
        if (rest == "on") return true;
        if (rest == "off") return false;
        return std::nullopt;
    };
    // Parses without exceptions: bad JSON gives a discarded value, which is neither array nor
    // object and so fails the checks below.
    const auto json_of = [&] { return nlohmann::json::parse(rest, nullptr, false); };
    if (verb == "scope") return set_scope(std::string(rest)), true;
    if (verb == "epoch") return set_epoch(std::string(rest)), true;
    if (verb == "revision") {
        const auto n = number_of(rest);
        return n && (set_revision(*n), true);
    }
    if (verb == "hints") {
        const auto on = on_off();
        return on && (set_hints(*on), true);
    }
    if (verb == "rows" || verb == "groups") {
        auto value = json_of();
        if (!value.is_array()) return false;
        verb == "rows" ? set_raw_rows(std::move(value)) : set_groups(std::move(value));
        return true;
    }
    if (verb == "row") {
        auto value = json_of();
        if (!value.is_object()) return false;
        std::lock_guard lock(state_->mutex);
        state_->rows.push_back(std::move(value));
        return true;
    }
    if (verb == "changed" && rest.empty()) return emit_changed(), true;
    if (verb == "event") return emit_line(std::string(rest)), true;
    if (verb == "delay") {
        // "delay query 250" leaves "query 250" here, split into the operation "query" and 250 ms.
        // With no second space, `ms` stays empty and the command fails.
        const auto gap = rest.find(' ');
        const auto ms =
            gap == std::string_view::npos ? std::nullopt : number_of(rest.substr(gap + 1));
        if (!ms || *ms < 0) return false;
        delay_next(std::string(rest.substr(0, gap)), std::chrono::milliseconds(*ms));
        return true;
    }
    if (verb == "cut" && !rest.empty()) return cut_next(std::string(rest)), true;
    if (verb == "flood" && !rest.empty()) return flood_next(std::string(rest)), true;
    if (verb == "bad-page" && rest.empty()) return bad_page_next(), true;
    if (verb == "revision-after-page") {
        const auto n = number_of(rest);
        return n && (revision_after_next_page(*n), true);
    }
    if (verb == "refuse") {
        const auto on = on_off();
        return on && (refuse(*on), true);
    }
    return false;
}

void DailyPhraseService::set_scope(std::string scope) {
    std::lock_guard lock(state_->mutex);
    state_->scope = std::move(scope);
}

void DailyPhraseService::set_epoch(std::string epoch) {
    std::lock_guard lock(state_->mutex);
    state_->epoch = std::move(epoch);
}

void DailyPhraseService::set_revision(std::int64_t revision) {
    std::lock_guard lock(state_->mutex);
    state_->revision = revision;
}

void DailyPhraseService::set_hints(bool enabled) {
    std::lock_guard lock(state_->mutex);
    state_->hints = enabled;
}

void DailyPhraseService::set_rows(const std::vector<Row>& rows) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& row : rows) array.push_back(row_json(row));
    set_raw_rows(std::move(array));
}

// Replaces the rows without raising the revision or telling subscribers; a caller who wants that
// calls set_revision() and emit_changed().
void DailyPhraseService::set_raw_rows(nlohmann::json rows) {
    std::lock_guard lock(state_->mutex);
    state_->rows = std::move(rows);
}

void DailyPhraseService::set_groups(nlohmann::json groups) {
    std::lock_guard lock(state_->mutex);
    state_->groups = std::move(groups);
}

void DailyPhraseService::emit_changed() {
    std::string line;
    {
        // The lock covers only the making of the line and ends before broadcast(), which locks the
        // same non-recursive mutex.
        std::lock_guard lock(state_->mutex);
        line = state_->changed_line();
    }
    state_->broadcast(std::move(line));
}

void DailyPhraseService::emit_line(std::string line) {
    state_->broadcast(std::move(line));
}

void DailyPhraseService::delay_next(std::string operation, std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    // Reuses an entry not yet used up, so a delay and a cut set for the same operation act
    // together on one reply, while a second delay replaces the first.
    state_->faults[std::move(operation)].delay = delay;
}

void DailyPhraseService::cut_next(std::string operation) {
    std::lock_guard lock(state_->mutex);
    state_->faults[std::move(operation)].cut = true;
}

void DailyPhraseService::flood_next(std::string operation) {
    std::lock_guard lock(state_->mutex);
    state_->faults[std::move(operation)].flood = true;
}

void DailyPhraseService::bad_page_next() {
    std::lock_guard lock(state_->mutex);
    state_->bad_page = true;
}

void DailyPhraseService::revision_after_next_page(std::int64_t revision) {
    std::lock_guard lock(state_->mutex);
    state_->revision_after_page = revision;
}

void DailyPhraseService::refuse(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->refusing = on;
}

std::vector<std::string> DailyPhraseService::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<DailyPhraseService::Clock::time_point> DailyPhraseService::connection_times() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

std::size_t DailyPhraseService::subscribers() const {
    std::lock_guard lock(state_->mutex);
    return state_->subscriber_count;
}

bool DailyPhraseService::wait_for_requests(std::size_t count,
                                           std::chrono::milliseconds timeout) const {
    return state_->wait_until(timeout, [&] { return state_->requests.size() >= count; });
}

bool DailyPhraseService::wait_for_request(const std::string& line,
                                          std::chrono::milliseconds timeout) const {
    return state_->wait_until(timeout, [&] {
        return std::find(state_->requests.begin(), state_->requests.end(), line) !=
               state_->requests.end();
    });
}

bool DailyPhraseService::wait_for_connections(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
    return state_->wait_until(timeout, [&] { return state_->connections.size() >= count; });
}

bool DailyPhraseService::wait_for_subscribers(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
    // Looks at the current number, which falls again when subscribers leave, unlike the request
    // and connection records, which only grow.
    return state_->wait_until(timeout, [&] { return state_->subscriber_count >= count; });
}

}  // namespace Tesselink::Peers
