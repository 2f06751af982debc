#include "display/x11/native_frame_sequence.h"

#include <limits>

namespace Tesselink::X11 {

namespace {

NativeFrameSequence::Key frame_key(const Linux::NativeInputFrame& frame, bool wanted) {
    NativeFrameSequence::Key key;
    key.words[0] = frame.session_counter;
    key.words[1] = frame.context_id.high;
    key.words[2] = frame.context_id.low;
    key.words[3] = frame.host_generation.high;
    key.words[4] = frame.host_generation.low;
    key.revision = frame.revision.value();
    key.content = wanted && frame.shown;
    key.text = key.content && !frame.preedit.empty();
    return key;
}

bool same_words(const NativeFrameSequence::Key& a, const NativeFrameSequence::Key& b) {
    for (int i = 0; i < 5; ++i)
        if (a.words[i] != b.words[i]) return false;
    return true;
}

}  // namespace

NativeFrameSequence::NativeFrameSequence(std::atomic<bool>& stopping, std::uint64_t counter)
    : stopping_(stopping), counter_(counter) {}

std::uint64_t NativeFrameSequence::number_frame(const Linux::NativeInputFrame& frame, bool wanted) {
    const Key key = frame_key(frame, wanted);
    if (!last_ || !(last_->key == key)) {
        if (counter_ == std::numeric_limits<std::uint64_t>::max()) {
            // Numbers must stay unique; the backend stops rather than reuse one.
            stopping_.store(true);
            return 0;
        }
        ++counter_;
    }
    const std::uint64_t number = key.content ? counter_ : 0;
    last_ = Entry{key, number};
    if (!history_.empty() && history_.back().key == key) {
        history_.back().number = number;
    } else {
        history_.push_back(Entry{key, number});
        if (history_.size() > kHistory) history_.pop_front();
    }
    current_.store(number);
    return number;
}

std::uint64_t NativeFrameSequence::lookup_frame_number(const Linux::NativeInputFrame& frame,
                                                       bool wanted) const {
    if (!wanted || !frame.shown) return 0;
    const Key key = frame_key(frame, wanted);
    for (auto entry = history_.rbegin(); entry != history_.rend(); ++entry) {
        if (same_words(entry->key, key) && entry->key.revision == key.revision &&
            entry->key.content && entry->key.text == key.text)
            return entry->number;
    }
    if (last_ && last_->key.content && last_->key.text == key.text && same_words(last_->key, key) &&
        frame.revision.valid() && key.revision >= last_->key.revision)
        return last_->number;
    return 0;
}

}  // namespace Tesselink::X11
