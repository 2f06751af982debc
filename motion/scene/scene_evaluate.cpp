/*
 * Computes what a scene state looks like at a given elapsed time and how long that picture stays
 * valid. evaluate and next_change_ms follow the same path: they map elapsed to a track time and a
 * media time per entry, find the keyframe in force by binary search, and derive node values or an
 * image frame from it. The two must agree on these rules, or a caller that sleeps for the returned
 * wait would miss a change. No state is kept between calls; each result depends on the arguments
 * alone.
 */
#include "motion/scene/scene_evaluate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "motion/scene/media_bank.h"
#include "motion/scene/scene_values.h"

namespace Tesselink::Scene {
namespace {

// Upper limit of a wait from next_change_ms, even when the next change is further away.
constexpr std::int64_t kMaxWaitMs = 60000;
constexpr std::int32_t kMovingWaitMs = 16;
// A keyframe is an array: element 0 is its time, 1 the image index, 2 a start position within the
// image's sequence, and 3 to 15 the 13 node values. Element 11 is therefore node value 8.
constexpr std::size_t kFirstValue = 3;  // keyframe element of node value 0
constexpr std::size_t kOpacityElement = 11;
constexpr std::size_t kClipWidthElement = 14;
constexpr std::size_t kClipHeightElement = 15;

// Allocated once and never freed, so references handed out by at() stay valid until the process
// ends, static destruction included.
const nlohmann::json& null_value() {
    static const auto* const value = new nlohmann::json();
    return *value;
}

// Element i of an array; null past its end or for anything else.
const nlohmann::json& at(const nlohmann::json& array, std::size_t i) {
    return array.is_array() && i < array.size() ? array[i] : null_value();
}

// Strings, booleans and null count as 0, so a malformed element cannot throw here.
double number_or_zero(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer:
            return static_cast<double>(value.get_ref<const nlohmann::json::number_integer_t&>());
        case nlohmann::json::value_t::number_unsigned:
            return static_cast<double>(value.get_ref<const nlohmann::json::number_unsigned_t&>());
        case nlohmann::json::value_t::number_float:
            return value.get_ref<const nlohmann::json::number_float_t&>();
        default:
            return 0.0;
    }
}

// A keyframe's time (element 0) as json_whole_int reads it; the common case, a
// small integer, without the general reader.
std::int32_t keyframe_time(const nlohmann::json& keyframe) {
    if (keyframe.is_array() && !keyframe.empty()) {
        const auto& time = keyframe[0];
        if (time.is_number_integer() && !time.is_number_unsigned()) {
            const auto v = time.get_ref<const nlohmann::json::number_integer_t&>();
            if (v >= std::numeric_limits<std::int32_t>::min() &&
                v <= std::numeric_limits<std::int32_t>::max()) {
                return static_cast<std::int32_t>(v);
            }
            return 0;
        }
        return json_whole_int(time);
    }
    return 0;
}

bool positive_number(const nlohmann::json& value) {
    return value.is_number() && value.get<double>() > 0;
}

bool is_true(const nlohmann::json& value) {
    return value.is_boolean() && value.get<bool>();
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647, not a negative time.
std::int32_t saturate32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// On overflow the result is the limit with the sign of the true product, so comparing a position
// with loops times length still comes out right. An image's total is a sum over its frames, so
// that product can exceed 64 bits.
std::int64_t saturating_product(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max();
    }
    return product;
}

// Needs t of at least 0 and a period of at least 1. The remaining time runs from period down to 1
// and is never 0: with period 1000, t = 2300 gives 300 and 700, and t = 2000 gives 0 and 1000.
// Callers read a remaining time of 0 as no wrap ahead.
TimePoint cycle(std::int64_t t, std::int64_t period) {
    const std::int64_t local = t % period;
    return {saturate32(local), saturate32(period - local)};
}

const nlohmann::json& state_array(const Definition& scene, std::string_view state) {
    return json_array(json_member(json_object(json_member(scene.document, "states")), state));
}

// The state's entries: the ones compiled with the scene, or read into `scratch`
// for a Definition made without them.
const std::vector<SceneEntry>& state_entries(const Definition& scene, std::string_view state,
                                             std::vector<SceneEntry>& scratch) {
    // The returned reference may be to scratch, so the caller has to keep scratch alive while it
    // iterates. An unknown state yields scratch untouched, which is empty because callers pass a
    // new vector.
    if (!scene.entries.empty()) {
        const auto found = scene.entries.find(state);
        return found == scene.entries.end() ? scratch : found->second;
    }
    for (const auto& entry : state_array(scene, state)) scratch.push_back(read_entry(entry));
    return scratch;
}

// An empty set means no filter, not that nothing passes.
bool excluded(const SceneEntry& entry, const ActorSet& only) {
    return !only.empty() && !only.contains(entry.has_id ? std::string_view(entry.id) : "");
}

// The root's timeline settings.
struct Timeline {
    std::int64_t duration = 0;
    // A value below 1 repeats the timeline without end.
    std::int64_t loops = 0;
    // Plays the timeline once and then rests on its last millisecond, whatever loops says.
    bool hold = false;
};

Timeline timeline_of(const nlohmann::json& root) {
    return {json_whole_int(json_member(root, "durationMs")),
            json_whole_int(json_member(root, "loops")), is_true(json_member(root, "holdTracks"))};
}

// The entry's own repeat wins over the scene's hold, and hold wins over loops. With duration 1000
// and loops 2, t = 1500 gives local 500 with 500 remaining, while t = 2000 gives local 999 with 0
// remaining.
TimePoint track_time_of(const Timeline& timeline, const SceneEntry& entry, std::int64_t elapsed) {
    const std::int64_t t = std::max<std::int64_t>(elapsed, 0);
    if (entry.repeat_ms > 0) return cycle(t, entry.repeat_ms);
    // Compiled scenes last at least 16 ms; a shorter timeline holds at its start.
    if (timeline.duration < 1) return {0, 0};
    // Remaining is 0 from the start here, even while the track still runs, because a held timeline
    // never wraps. It does not by itself mean that the entry is at rest.
    if (timeline.hold) return {saturate32(std::min(t, timeline.duration - 1)), 0};
    if (timeline.loops < 1 || t < saturating_product(timeline.loops, timeline.duration)) {
        return cycle(t, timeline.duration);
    }
    // The loops are used up, so the track stays on the last millisecond instead of jumping back to
    // 0.
    return {saturate32(std::min(t, timeline.duration - 1)), 0};
}

TimePoint media_time_of(const Timeline& timeline, const SceneEntry& entry, std::int64_t elapsed) {
    const std::int64_t t = std::max<std::int64_t>(elapsed, 0);
    // Without a usable media repeat the image follows the same clock as the node values.
    if (!entry.has_media_repeat || entry.media_repeat_ms < 1) {
        return track_time_of(timeline, entry, elapsed);
    }
    const std::int64_t period = entry.media_repeat_ms;
    if (!entry.has_media_offset) return cycle(t, period);
    const std::int64_t offset = entry.media_offset_ms;
    // The stretch before the offset plays once, then only the period after it repeats. With offset
    // 300 and period 1000, t = 100 gives local 100 with 200 remaining, and t = 1500 gives k = 200,
    // so local 500 with 800 remaining.
    if (t < offset) return {saturate32(t), saturate32(offset - t)};
    const std::int64_t k = (t - offset) % period;
    return {saturate32(offset + k), saturate32(period - k)};
}

// The frame timing of one media image.
struct ImageTiming {
    // Points into the scene's media bank, so it is valid only while the scene is held; null when
    // there is no such image.
    const nlohmann::json* durations = nullptr;
    std::size_t frames = 0;
    std::int64_t total = 0;
    // Zero means the sequence repeats without end.
    std::int64_t loops = 0;
};

// An index outside the manifest gives the default timing with 0 frames, which callers treat as an
// image that does not move.
ImageTiming image_timing(const Definition& scene, std::int64_t index) {
    ImageTiming timing;
    if (!scene.media || index < 0) return timing;
    const auto& images = json_array(scene.media->images);
    if (static_cast<std::uint64_t>(index) >= images.size()) return timing;
    const auto& image = images[static_cast<std::size_t>(index)];
    timing.durations = &json_array(json_member(image, "durationsMs"));
    timing.frames = timing.durations->size();
    for (const auto& duration : *timing.durations) timing.total += json_whole_int(duration);
    timing.loops = json_whole_int(json_member(image, "loops"));
    return timing;
}

// The frame shown at `pos` ms into the image's sequence. 64-bit throughout: with
// 100000 loops of 4096 frames of 60 s the sequence is far longer than 2^31 ms.
std::int64_t frame_at(const ImageTiming& timing, std::int64_t pos) {
    // With durations 100, 50 and 200, pos 130 leaves 30 after the first frame and shows frame 1.
    // Pos 400 wraps to 50 and shows frame 0, but with loops 1 it is past the end and stays on
    // frame 2.
    if (timing.frames == 0) return 0;
    if (timing.loops != 0 && pos >= saturating_product(timing.loops, timing.total)) {
        return static_cast<std::int64_t>(timing.frames) - 1;
    }
    // Must come before the modulo, which would otherwise divide by zero when the durations add up
    // to 0.
    if (timing.total <= 0) return 0;
    pos %= timing.total;
    std::size_t frame = 0;
    while (frame + 1 < timing.frames && pos >= json_whole_int((*timing.durations)[frame])) {
        pos -= json_whole_int((*timing.durations)[frame]);
        ++frame;
    }
    return static_cast<std::int64_t>(frame);
}

// The position in an image's sequence that an entry shows, from its media time
// and the keyframe that chose the image.
std::int64_t media_position(const SceneEntry& entry, const TimePoint& mp,
                            const nlohmann::json& keyframe, std::int64_t elapsed,
                            std::int64_t theme) {
    if (entry.theme_clock) {
        // A negative theme time means that there is none, and elapsed stands in for it. The
        // keyframe plays no part on this clock, so a change of image does not restart the
        // sequence.
        const std::int64_t clock = theme < 0 ? elapsed : theme;
        return clock + entry.media_phase_ms;
    }
    // A continuous image counts from elapsed, so it runs on when the track wraps; otherwise it
    // starts over with each cycle.
    const std::int64_t base = entry.media_continuous ? elapsed : mp.local;
    const std::int64_t pos =
        base + json_whole_int(at(keyframe, 2)) - json_whole_int(at(keyframe, 0));
    return std::max<std::int64_t>(pos, 0);
}

std::string frame_url(const Definition& scene, std::int64_t image, std::int64_t frame) {
    std::string url(kMediaUrlPrefix);
    url += scene.media ? scene.media->key : std::string();
    url += '/';
    url += std::to_string(image);
    url += '/';
    url += std::to_string(frame);
    return url;
}

// The 13 values of an entry's track at tp.
void interpolate(const SceneEntry& entry, const TimePoint& tp,
                 std::array<double, kNodeValues>& values) {
    const auto& track = *entry.track;
    const std::size_t k = keyframe_index(track, tp.local);
    const auto& cur = at(track, k);
    // Past the last keyframe both ends are the same, so the values hold whatever p is.
    const auto& nxt = k + 1 < track.size() ? track[k + 1] : cur;
    double p = 0;
    if (at(cur, 0) != at(nxt, 0)) {
        const std::int32_t t0 = keyframe_time(cur);
        const std::int32_t t1 = keyframe_time(nxt);
        const auto span = static_cast<double>(static_cast<std::int64_t>(t1) - t0);
        // Linear progress between the two times: from 0 to 1000 at local 250, p is 0.25, and a
        // value going from 10 to 30 is 15 before easing. Equal times give 0 instead of a division
        // by zero.
        p = span == 0 ? 0 : static_cast<double>(static_cast<std::int64_t>(tp.local) - t0) / span;
        // Before the first keyframe p would be negative; the clamp holds that keyframe's values.
        p = std::clamp(p, 0.0, 1.0);
    }
    if (entry.easing != 0) p = ease(entry.easing, p);
    for (std::size_t i = 0; i < kNodeValues; ++i) {
        const double a = number_or_zero(at(cur, kFirstValue + i));
        const double b = number_or_zero(at(nxt, kFirstValue + i));
        values[i] = a + (b - a) * p;
    }
}

bool keyframe_visible(const nlohmann::json& keyframe) {
    return positive_number(at(keyframe, kOpacityElement));
}

// Whether two values differ for state_animates: JSON inequality, where a NaN
// held against a number and a discarded value never count.
bool differs(const nlohmann::json& a, const nlohmann::json& b) {
    // A discarded value is unequal even to itself in some comparisons, so it is ruled out before
    // the operator is used.
    if (a.is_discarded() || b.is_discarded()) return false;
    const auto nan = [](const nlohmann::json& v) {
        return v.is_number_float() && std::isnan(v.get<double>());
    };
    if ((nan(a) && b.is_number()) || (nan(b) && a.is_number())) return false;
    return a != b;
}

}  // namespace

// Shared by the nodes without properties of their own and never freed, so evaluate can hand out a
// non-null pointer without allocating.
const std::shared_ptr<const nlohmann::json>& empty_properties() {
    static const auto* const value = new std::shared_ptr<const nlohmann::json>(
        std::make_shared<const nlohmann::json>(nlohmann::json::object()));
    return *value;
}

// Reads the entry without its properties, since times do not depend on them. The temporary record
// lives only for this call.
TimePoint track_time(const nlohmann::json& root, const nlohmann::json& entry,
                     std::int64_t elapsed) {
    return track_time_of(timeline_of(root), read_entry(entry, false), elapsed);
}

TimePoint media_time(const nlohmann::json& root, const nlohmann::json& entry,
                     std::int64_t elapsed) {
    return media_time_of(timeline_of(root), read_entry(entry, false), elapsed);
}

// Index of the last keyframe at or before local, or 0 when local precedes them all. The track has
// to be sorted by time. For times 0, 400 and 1000, local 400 gives 1; among keyframes with equal
// times the last one wins.
std::size_t keyframe_index(const nlohmann::json& track, std::int32_t local) {
    if (!track.is_array() || track.empty()) return 0;
    // Upper bound: the first keyframe later than local.
    std::size_t lo = 0;
    std::size_t hi = track.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (keyframe_time(track[mid]) > local) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo == 0 ? 0 : lo - 1;
}

// Solves a cubic Bezier curve from (0, 0) to (1, 1) with control points (x1, y1) and (x2, 1).
// Easing 0 is linear and returns p unchanged; 3 and unknown numbers keep the initial ease-in-out
// points.
double ease(std::int32_t easing, double p) {
    double x1 = 0.42, y1 = 0, x2 = 0.58;
    switch (easing) {
        case 0:
            return p;
        case 1:
            x1 = 0.42, y1 = 0, x2 = 1;
            break;
        case 2:
            x1 = 0, y1 = 0, x2 = 0.58;
            break;
        case 4:
            x1 = 0.5, y1 = 1.5, x2 = 0.5;
            break;
        default:
            break;
    }
    const auto x = [&](double s) {
        return 3 * (1 - s) * (1 - s) * s * x1 + 3 * (1 - s) * s * s * x2 + s * s * s;
    };
    // x(s) never falls for the control points above, which is what lets bisection find the s whose
    // x is p. Sixteen halvings narrow it to 1/65536.
    double lo = 0, hi = 1;
    for (int i = 0; i < 16; ++i) {
        const double mid = (lo + hi) / 2;
        if (p > x(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const double s = (lo + hi) / 2;
    const double y = 3 * (1 - s) * (1 - s) * s * y1 + 3 * (1 - s) * s * s + s * s * s;
    // Easing 4 overshoots: p = 0.5 gives s of about 0.5 and y of about 1.0625, which is held at 1.
    // Values thus never go beyond the next keyframe.
    return std::clamp(y, 0.0, 1.0);
}

Frame evaluate(const std::shared_ptr<const Definition>& scene, std::string_view state,
               std::int64_t elapsed, std::int64_t theme, const ActorSet& only) {
    Frame frame;
    // Without a scene the default frame is returned, before active is set.
    if (!scene) return frame;
    const auto& root = scene->document;
    frame.active = true;
    frame.width = number_or_zero(json_member(root, "width"));
    frame.height = number_or_zero(json_member(root, "height"));
    const Timeline timeline = timeline_of(root);
    std::vector<SceneEntry> scratch;
    const auto& entries = state_entries(*scene, state, scratch);
    frame.nodes.reserve(entries.size());
    for (const auto& entry : entries) {
        if (excluded(entry, only)) continue;
        FrameNode node;
        // Values use the track time and the image below uses the media time, so the two may rest
        // on different keyframes of the same track.
        interpolate(entry, track_time_of(timeline, entry, elapsed), node.values);
        node.value_count = kNodeValues;
        // An entry without an id is named by its place among the nodes already in this frame, so
        // its name shifts when the filter drops entries before it.
        node.actor = entry.has_id ? entry.id : std::to_string(frame.nodes.size());
        node.kind = entry.kind;
        node.properties = entry.properties ? entry.properties : empty_properties();
        if (node.kind == "image") {
            const auto& track = *entry.track;
            const TimePoint mp = media_time_of(timeline, entry, elapsed);
            const auto& mk = at(track, keyframe_index(track, mp.local));
            const std::int64_t image = json_whole_int(at(mk, 1));
            const ImageTiming timing = image_timing(*scene, image);
            std::int64_t shown = frame_at(timing, media_position(entry, mp, mk, elapsed, theme));
            // A node that cannot be seen keeps frame 0, so its source does not change with time.
            // next_change_ms relies on this when it sets no image wait for hidden nodes.
            if (!(node.values[kOpacity] > 0 && node.values[kClipWidth] > 0 &&
                  node.values[kClipHeight] > 0)) {
                shown = 0;
            }
            node.source = frame_url(*scene, image, shown);
            node.animated = timing.frames > 1 || entry.image_sequence.value_or(false);
        }
        frame.nodes.push_back(std::move(node));
    }
    return frame;
}

// Runs the image's sequence directly from elapsed, apart from any state or keyframe. The result is
// empty when the image is absent or its durations do not add up to more than 0.
std::string media_frame_url(const std::shared_ptr<const Definition>& scene, std::int32_t image,
                            std::int64_t elapsed) {
    if (!scene) return {};
    const ImageTiming timing = image_timing(*scene, image);
    if (timing.frames == 0 || timing.total <= 0) return {};
    return frame_url(*scene, image, frame_at(timing, std::max<std::int64_t>(elapsed, 0)));
}

// Milliseconds until evaluate may give a different frame: the shortest wait among the entries,
// from 1 to 60000, or 0 when no change lies ahead.
std::int32_t next_change_ms(const std::shared_ptr<const Definition>& scene, std::string_view state,
                            std::int64_t elapsed, std::int64_t theme, const ActorSet& only) {
    if (!scene) return 0;
    const Timeline timeline = timeline_of(scene->document);
    std::int64_t result = kMaxWaitMs;
    // Tells no change at all from one that lies beyond the limit, since result is 60000 in both
    // cases.
    bool pending = false;
    const auto wait = [&](std::int64_t ms) {
        result = std::min(result, ms);
        pending = true;
    };
    std::vector<SceneEntry> scratch;
    for (const auto& entry : state_entries(*scene, state, scratch)) {
        if (excluded(entry, only)) continue;
        const auto& track = *entry.track;
        if (track.empty()) continue;
        const TimePoint tp = track_time_of(timeline, entry, elapsed);
        const std::size_t k = keyframe_index(track, tp.local);
        const auto& cur = track[k];
        const nlohmann::json* next = k + 1 < track.size() ? &track[k + 1] : nullptr;

        if (!keyframe_visible(cur)) {
            // Nothing shows until the values start moving toward the next visible keyframe, which
            // happens at the keyframe just before it. With opacity 0 at 0, 0 at 500 and 1 at 900,
            // local 100 waits 400, not 800.
            std::size_t found = k + 1;
            while (found < track.size() && !keyframe_visible(track[found])) ++found;
            if (found < track.size()) {
                const std::int64_t starts = json_whole_int(at(track[found - 1], 0));
                // Once that keyframe is reached the fade-in is already running, so control falls
                // through to the movement check.
                if (tp.local < starts) {
                    wait(starts - tp.local);
                    continue;
                }
            } else {
                // No later keyframe shows the node, so only a wrap to the start can bring it back,
                // and only if some keyframe is visible.
                const bool ever_visible = std::any_of(track.begin(), track.end(), keyframe_visible);
                if (ever_visible && tp.remaining > 0) wait(tp.remaining);
                continue;
            }
        }

        if (!next) {
            if (tp.remaining > 0) wait(tp.remaining);
        } else {
            bool moving = false;
            // Only node values are blended between keyframes. The time always differs, and the
            // image elements take effect in steps, so they do not count as movement.
            for (std::size_t i = kFirstValue; i <= kClipHeightElement && !moving; ++i) {
                moving = at(cur, i) != at(*next, i);
            }
            if (moving) {
                wait(kMovingWaitMs);
            } else {
                // Equal values hold until the next keyframe; at least 1 ms, so that a wait is
                // never 0 or negative.
                wait(std::max<std::int64_t>(1, json_whole_int(at(*next, 0)) - tp.local));
            }
        }

        if (entry.kind != "image" || !positive_number(at(cur, kOpacityElement)) ||
            !positive_number(at(cur, kClipWidthElement)) ||
            !positive_number(at(cur, kClipHeightElement))) {
            continue;
        }
        const TimePoint mp = media_time_of(timeline, entry, elapsed);
        const std::size_t mk_index = keyframe_index(track, mp.local);
        const auto& mk = track[mk_index];
        const nlohmann::json* mnext = mk_index + 1 < track.size() ? &track[mk_index + 1] : nullptr;
        // With its own media repeat the image can change keyframe or wrap at times the track wait
        // above does not cover.
        if (entry.media_repeat_ms > 0) {
            const std::int64_t w =
                mnext ? std::min<std::int64_t>(
                            mp.remaining,
                            std::max<std::int64_t>(1, json_whole_int(at(*mnext, 0)) - mp.local))
                      : mp.remaining;
            if (w > 0) wait(w);
        }
        // A held timeline has 0 remaining from its start, hence the extra check that elapsed has
        // passed the duration. Theme and continuous clocks run on after that and are not frozen.
        if (!entry.theme_clock && !entry.media_continuous && mp.remaining == 0 &&
            elapsed >= timeline.duration) {
            continue;  // the image is frozen
        }
        const ImageTiming timing = image_timing(*scene, json_whole_int(at(mk, 1)));
        if (timing.frames <= 1 || timing.total <= 0) continue;
        std::int64_t pos = media_position(entry, mp, mk, elapsed, theme);
        // After its last loop the sequence stays on the final frame, as in frame_at.
        if (timing.loops != 0 && pos >= saturating_product(timing.loops, timing.total)) continue;
        pos %= timing.total;
        for (const auto& duration_value : *timing.durations) {
            const std::int64_t d = json_whole_int(duration_value);
            // The first frame that outlasts the rest of pos is the one on show. With durations
            // 100, 50 and 200, pos 130 leaves 30 in the second frame, so the wait is 20.
            if (d > pos) {
                wait(d - pos);
                break;
            }
            pos -= d;
        }
    }
    // A pending change gives at least 1, because 0 is reserved for no change ahead.
    return pending ? saturate32(std::max<std::int64_t>(1, result)) : 0;
}

// Comparing each keyframe with the first is enough: if none differs from it, they all match. Times
// and start positions are left out, since they alone do not alter the node values or the image
// chosen.
bool state_animates(const std::shared_ptr<const Definition>& scene, std::string_view state) {
    if (!scene) return false;
    std::vector<SceneEntry> scratch;
    for (const auto& entry : state_entries(*scene, state, scratch)) {
        const auto& track = *entry.track;
        if (track.empty()) continue;
        const auto& first = track[0];
        const bool image = entry.kind == "image";
        for (const auto& keyframe : track) {
            if (keyframe.size() != first.size()) return true;
            if (differs(at(keyframe, 1), at(first, 1))) return true;
            for (std::size_t i = kFirstValue; i < keyframe.size(); ++i) {
                if (differs(at(keyframe, i), at(first, i))) return true;
            }
            // An image of several frames moves even when its keyframes are identical.
            if (image && image_timing(*scene, json_whole_int(at(keyframe, 1))).frames >= 2) {
                return true;
            }
        }
    }
    return false;
}

// For a node resting at the values where its track begins and ends, gives the time of the keyframe
// furthest from that rest and the time of the last one. With one value going 0, 40, 0 at times 0,
// 300 and 900 and the node at 0, the result is 300 and 900.
std::optional<std::pair<std::int32_t, std::int32_t>> farthest_keyframe(
    const std::shared_ptr<const Definition>& scene, std::string_view state, const FrameNode& node) {
    if (!scene) return std::nullopt;
    const nlohmann::json* found = nullptr;
    for (const auto& entry : state_array(*scene, state)) {
        if (json_string(json_member(entry, "sourceNodeId"), "") == node.actor) {
            found = &entry;
            break;
        }
    }
    if (!found) return std::nullopt;
    const auto& entry = *found;
    if (json_string(json_member(entry, "kind"), "") != node.kind) return std::nullopt;
    // A track on its own cycle has no single end to report.
    if (json_whole_int(json_member(entry, "repeatMs")) > 0) return std::nullopt;
    const auto& track = json_array(json_member(entry, "track"));
    // Leaving rest and coming back takes at least three keyframes, and the track has to start at
    // time 0.
    if (track.size() < 3 || json_whole_int(at(track[0], 0)) != 0) return std::nullopt;
    const auto distance = [&](const nlohmann::json& keyframe) {
        double sum = 0;
        for (std::size_t i = 0; i < kNodeValues; ++i) {
            sum += std::fabs(number_or_zero(at(keyframe, kFirstValue + i)) - node.values[i]);
        }
        return sum;
    };
    constexpr double kRest = 0.00001;
    // Written as a negated comparison so that a NaN distance is rejected as well.
    if (!(distance(track.front()) <= kRest) || !(distance(track.back()) <= kRest)) {
        return std::nullopt;
    }
    const nlohmann::json* far = &track.front();
    double farthest = distance(*far);
    for (const auto& keyframe : track) {
        const double d = distance(keyframe);
        // The strict comparison keeps the earliest of equally distant keyframes.
        if (d > farthest) {
            farthest = d;
            far = &keyframe;
        }
    }
    // A track that never leaves the rest values has no farthest point.
    if (!(farthest > kRest)) return std::nullopt;
    return std::pair{json_whole_int(at(*far, 0)), json_whole_int(at(track.back(), 0))};
}

}  // namespace Tesselink::Scene
