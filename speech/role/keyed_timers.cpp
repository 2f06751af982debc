/*
 * Keeps a map of steady timers keyed by round and timer kind, each entry holding its callback and
 * token. start replaces the entry and begins a wait; the completion looks its key up again and
 * runs the callback only if the token still matches. The map sits in a shared State that
 * completions hold weakly, so one that comes up after the object is gone finds nothing.
 */
#include "speech/role/keyed_timers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <utility>

#include "speech/role/one_shot_timer.h"

namespace Tesselink::Linux::Asr {

namespace asio = boost::asio;

struct KeyedTimers::Impl {
    using Key = std::pair<std::uint64_t, Tesselink::Asr::InteractionTimer>;
    struct Entry {
        std::unique_ptr<asio::steady_timer> timer;
        std::uint64_t token = 0;
        std::function<void()> callback;
    };
    struct State {
        explicit State(asio::io_context& context) : io(context) {}
        asio::io_context& io;
        std::map<Key, Entry> entries;
        // One counter serves all keys, so two armings of the same key differ in their token.
        std::uint64_t next_token = 0;
    };
    explicit Impl(asio::io_context& io) : state(std::make_shared<State>(io)) {}
    std::shared_ptr<State> state;
};

KeyedTimers::KeyedTimers(asio::io_context& io) : impl_(std::make_unique<Impl>(io)) {}

KeyedTimers::~KeyedTimers() {
    clear();
}

void KeyedTimers::start(std::uint64_t round, Tesselink::Asr::InteractionTimer timer, int delay_ms,
                        std::function<void()> callback) {
    auto& state = *impl_->state;
    const Impl::Key key{round, timer};
    // Destroying the old timer aborts its wait; a completion already queued is turned away by the
    // token check.
    state.entries.erase(key);
    Impl::Entry entry;
    entry.timer = std::make_unique<asio::steady_timer>(state.io);
    entry.token = ++state.next_token;
    entry.callback = std::move(callback);
    entry.timer->expires_at(
        saturated_deadline(std::chrono::steady_clock::now(), std::chrono::milliseconds(delay_ms)));
    entry.timer->async_wait([weak = std::weak_ptr<Impl::State>(impl_->state), key,
                             token = entry.token](const boost::system::error_code& error) {
        if (error) return;
        const auto alive = weak.lock();
        if (!alive) return;
        const auto found = alive->entries.find(key);
        if (found == alive->entries.end() || found->second.token != token) return;
        // The callback is moved out and the entry erased before it runs, so it can start the same
        // key again without its new entry being erased afterwards.
        auto run = std::move(found->second.callback);
        alive->entries.erase(found);
        if (run) run();
    });
    state.entries.emplace(key, std::move(entry));
}

void KeyedTimers::cancel(std::uint64_t round, Tesselink::Asr::InteractionTimer timer) {
    impl_->state->entries.erase({round, timer});
}

void KeyedTimers::clear() {
    impl_->state->entries.clear();
}

bool KeyedTimers::armed(std::uint64_t round, Tesselink::Asr::InteractionTimer timer) const {
    return impl_->state->entries.contains({round, timer});
}

std::size_t KeyedTimers::size() const {
    return impl_->state->entries.size();
}

}  // namespace Tesselink::Linux::Asr
