/*
 * Checks how input frames get their numbers. number_frame gives new content the next number and
 * repeats the old one for equal content; lookup_frame_number finds a number again through a
 * bounded history or through the last key. Zero means that a frame has no number, as when it is
 * not shown or not wanted. Running out of numbers raises the shared stopping flag.
 */
#include "display/x11/native_frame_sequence.h"

#include <gtest/gtest.h>

#include <limits>

namespace Tesselink::X11 {
namespace {

// Session, revision, shown and preedit are what the tests vary; the ids are fixed, so equal
// arguments give equal frames.
Linux::NativeInputFrame frame(std::uint64_t session, std::uint64_t revision, bool shown = true,
                              std::u16string preedit = u"ni") {
    Linux::NativeInputFrame f;
    f.session_counter = session;
    f.context_id = {7, 8};
    f.host_generation = {9, 10};
    f.revision = Linux::NativeRevision::from_value(revision);
    f.shown = shown;
    f.preedit = std::move(preedit);
    return f;
}

TEST(FrameSequence, NumbersDistinctContentOnce) {
    std::atomic<bool> stopping{false};
    NativeFrameSequence sequence(stopping);
    EXPECT_EQ(sequence.number_frame(frame(1, 1), true), 1u);
    EXPECT_EQ(sequence.number_frame(frame(1, 1), true), 1u);
    EXPECT_EQ(sequence.history_size(), 1u);
    EXPECT_EQ(sequence.number_frame(frame(1, 2), true), 2u);
    EXPECT_EQ(sequence.current(), 2u);
    // Revision 1 is no longer the last key and is older than it, so its number has to come from
    // the history.
    EXPECT_EQ(sequence.lookup_frame_number(frame(1, 1), true), 1u);
    EXPECT_EQ(sequence.lookup_frame_number(frame(1, 2), true), 2u);
    EXPECT_FALSE(stopping.load());
}

TEST(FrameSequence, FramesWithoutShownContentGetZero) {
    const struct Case {
        const char* name;
        Linux::NativeInputFrame frame;
        bool wanted;
    } cases[] = {
        {"not wanted", frame(1, 1), false},
        {"not shown", frame(1, 1, false), true},
    };
    for (const Case& c : cases) {
        std::atomic<bool> stopping{false};
        NativeFrameSequence sequence(stopping);
        EXPECT_EQ(sequence.number_frame(c.frame, c.wanted), 0u) << c.name;
        EXPECT_EQ(sequence.current(), 0u) << c.name;
        EXPECT_EQ(sequence.lookup_frame_number(c.frame, c.wanted), 0u) << c.name;
        // The counter advanced for the new key all the same.
        EXPECT_EQ(sequence.number_frame(frame(2, 1), true), 2u) << c.name;
    }
}

TEST(FrameSequence, LookupFindsOnlyTheLast64UnlessTheLastKeyMatches) {
    std::atomic<bool> stopping{false};
    NativeFrameSequence sequence(stopping);
    // 65 frames for 64 places: number 1 drops out and number 2 is the oldest still found.
    for (std::uint64_t i = 1; i <= 65; ++i) sequence.number_frame(frame(i, 1), true);
    EXPECT_EQ(sequence.history_size(), NativeFrameSequence::kHistory);
    EXPECT_EQ(sequence.lookup_frame_number(frame(1, 1), true), 0u);
    EXPECT_EQ(sequence.lookup_frame_number(frame(2, 1), true), 2u);
    EXPECT_EQ(sequence.lookup_frame_number(frame(65, 1), true), 65u);
}

TEST(FrameSequence, ANewerRevisionIsFoundThroughTheLastKey) {
    // The one numbered frame is session 5, revision 3, with text. Revision 9 was never numbered
    // but gets 1, as it has the same identity and is not older. Revision 2 is older, and an empty
    // preedit changes the text flag, so neither matches.
    const struct Case {
        const char* name;
        Linux::NativeInputFrame asked;
        std::uint64_t expected;
    } cases[] = {
        {"newer revision", frame(5, 9), 1}, {"same revision", frame(5, 3), 1},
        {"older revision", frame(5, 2), 0}, {"invalid revision", frame(5, 0), 0},
        {"other identity", frame(6, 9), 0}, {"text flag differs", frame(5, 9, true, u""), 0},
    };
    for (const Case& c : cases) {
        std::atomic<bool> stopping{false};
        NativeFrameSequence sequence(stopping);
        sequence.number_frame(frame(5, 3), true);
        EXPECT_EQ(sequence.lookup_frame_number(c.asked, true), c.expected) << c.name;
        EXPECT_EQ(sequence.lookup_frame_number(c.asked, false), 0u) << c.name;
    }
}

TEST(FrameSequence, AnExhaustedCounterStopsTheBackendNotReusesANumber) {
    // The sequence raises this flag itself, so it must outlive the sequence.
    std::atomic<bool> stopping{false};
    // The second argument is the last number already used. The first frame therefore gets the
    // maximum, which is still a valid number.
    NativeFrameSequence sequence(stopping, std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(sequence.number_frame(frame(1, 1), true), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(stopping.load());
    // The same frame again needs no new number.
    EXPECT_EQ(sequence.number_frame(frame(1, 1), true), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(stopping.load());
    // One more step would wrap round to 0, and counting on from there would give two frames the
    // same number. The frame gets 0 and is not recorded, so the lookup below finds nothing.
    EXPECT_EQ(sequence.number_frame(frame(2, 1), true), 0u);
    EXPECT_TRUE(stopping.load());
    EXPECT_EQ(sequence.lookup_frame_number(frame(2, 1), true), 0u);
}

}  // namespace
}  // namespace Tesselink::X11
