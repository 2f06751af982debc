/*
 * Checks CapturePcmWorker, which turns captured s16 or f32 audio, mono or stereo, into 16 kHz mono
 * s16. Most tests go through Conversion, which submits one block, sleeps until the worker's wake
 * callback fires, and collects the result before the next block. Reusing one Conversion across
 * blocks shows what the worker carries from block to block; a fresh one starts from nothing. The
 * last tests use the worker directly to pin down which formats it accepts and when submit refuses
 * a block.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/offline/capture_pcm_worker.h"
#include "speech/offline/tests/offline_test_support.h"

namespace Tesselink::Speech {
namespace {

using Tesselink::Linux::Asr::OfflineTesting::deadline;

// Appends the sample low byte first. Going through the unsigned type keeps the bit pattern: -2
// becomes 0xFFFE and is stored as FE FF.
void put_s16(std::vector<std::uint8_t>& bytes, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    bytes.push_back(static_cast<std::uint8_t>(bits & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
}

void put_f32(std::vector<std::uint8_t>& bytes, float value) {
    std::uint32_t bits;
    // Copies the bit pattern rather than the value, so NaN and -0.0 arrive unchanged; 1.0F is
    // 0x3F800000 and is stored as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>((bits >> shift) & 0xff));
    }
}

// The reverse of put_s16: FE FF gives 0xFFFE and so -2. A single byte left at the end would be
// ignored.
std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return samples;
}

// A worker driven the way the capture pump drives it: one block in, wait for the
// wake, the converted block out.
class Conversion {
public:
    explicit Conversion(AudioFormat format)
        : worker_(format, 7, [this] {
              {
                  // Counted under the mutex, so convert() cannot miss a wake between testing the
                  // count and going to sleep.
                  std::lock_guard lock(mutex_);
                  ++wakes_;
              }
              condition_.notify_all();
          }) {}

    // The block's output, or empty when the worker failed on it.
    std::optional<std::vector<std::int16_t>> convert(const std::vector<std::uint8_t>& block) {
        EXPECT_TRUE(worker_.submit(block.data(), block.size(), 7));
        std::vector<std::uint8_t> out(CapturePcmWorker::kOutputCapacity);
        // Set once for the whole call, so repeated wakes without a result cannot extend the wait.
        const auto until = std::chrono::steady_clock::now() + deadline();
        std::unique_lock lock(mutex_);
        for (;;) {
            // Read before looking, so a wake between the look and the wait is not lost.
            const std::uint64_t seen = wakes_;
            lock.unlock();
            if (const auto taken = worker_.collect(out.data(), out.size())) {
                EXPECT_EQ(taken->stamp, 7U);
                EXPECT_EQ(taken->input_length, block.size());
                out.resize(taken->output_length);
                return samples_of(out);
            }
            // Looked at after collect, so a finished block is returned first. A timeout also
            // returns nullopt but records a test failure, which keeps it apart from a refusal that
            // a test expects.
            if (worker_.failed()) return std::nullopt;
            lock.lock();
            if (!condition_.wait_until(lock, until, [&] { return wakes_ != seen; })) {
                ADD_FAILURE() << "the worker never answered";
                return std::nullopt;
            }
        }
    }

    CapturePcmWorker& worker() { return worker_; }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::uint64_t wakes_ = 0;  // under mutex_
    // Declared last so that it is built after the mutex, condition and counter and destroyed
    // before them; its wake callback uses all three.
    CapturePcmWorker worker_;
};

TEST(CapturePcm, ConvertsEachFormatByItsSampleRule) {
    struct Case {
        const char* name;
        AudioFormat format;
        std::vector<std::uint8_t> input;
        std::vector<std::int16_t> want;
    };
    std::vector<Case> cases;
    {
        Case c{"16 kHz mono s16 passes unchanged", {16000, 1, 0, 0}, {}, {}};
        for (const std::int16_t v : {0, 1, -1, 32767, -32768, 1234, -4321}) {
            put_s16(c.input, v);
            c.want.push_back(v);
        }
        cases.push_back(c);
    }
    {
        Case c{"stereo s16 means truncate toward zero",
               {16000, 2, 0, 0},
               {},
               {-1, 1, 32767, -32768, 0}};
        // Pairs are left and right: -3 and 0 average to -1.5 and give -1, where rounding down
        // would give -2. The pairs at both limits need a sum wider than 16 bits, 65534 for the
        // upper one.
        for (const std::int16_t v : {-3, 0, 3, 0, 32767, 32767, -32768, -32768, 5, -5})
            put_s16(c.input, v);
        cases.push_back(c);
    }
    {
        Case c{"float mono saturates with a floor of -32767", {16000, 1, 1, 0}, {}, {}};
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // Scaling is by 32767 with halves going away from zero: 0.5 gives 16383.5 and so 16384,
        // and -0.5 gives -16384. NaN lands on the floor, not on zero.
        const std::vector<std::pair<float, std::int16_t>> rows = {
            {-1.0F, -32767}, {nan, -32767}, {-2.0F, -32767}, {1.0F, 32767},  {3.0F, 32767},
            {0.0F, 0},       {-0.0F, 0},    {0.5F, 16384},   {-0.5F, -16384}};
        for (const auto& [x, v] : rows) {
            put_f32(c.input, x);
            c.want.push_back(v);
        }
        cases.push_back(c);
    }
    {
        // Every third frame of 48 kHz, its channels averaged, the two between dropped.
        Case c{"48 kHz stereo f32 keeps every third frame", {48000, 2, 1, 0}, {}, {}};
        for (int frame = 0; frame < 9; ++frame) {
            put_f32(c.input, 0.25F * static_cast<float>(frame % 4) / 4.0F);
            // Dropped frames carry -1.0 on the right, which makes their average negative, so
            // keeping a wrong frame is plain to see. Frame 3 is kept: (0.1875 + 0.5) / 2 =
            // 0.34375, which becomes 11264.
            put_f32(c.input, frame % 3 == 0 ? 0.5F : -1.0F);
            if (frame % 3 == 0) {
                const float x = (0.25F * static_cast<float>(frame % 4) / 4.0F + 0.5F) * 0.5F;
                c.want.push_back(static_cast<std::int16_t>(std::trunc(x * 32767.0 + 0.5)));
            }
        }
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conversion(c.format);
        // A worker that failed yields nullopt, which differs from any expected vector, so no
        // separate check is needed.
        EXPECT_EQ(conversion.convert(c.input), c.want);
    }
}

TEST(CapturePcm, DecimationJoinsFramesSplitAcrossBlocks) {
    // 32 kHz stereo s16: frames of 4 bytes, every second one kept; blocks cut inside frames.
    std::vector<std::uint8_t> stream;
    std::vector<std::int16_t> want;
    for (int frame = 0; frame < 40; ++frame) {
        put_s16(stream, static_cast<std::int16_t>(100 * frame));
        put_s16(stream, static_cast<std::int16_t>(100 * frame + 10));
        if (frame % 2 == 0) want.push_back(static_cast<std::int16_t>(100 * frame + 5));
    }
    Conversion conversion({32000, 2, 0, 0});
    std::vector<std::int16_t> got;
    for (std::size_t at = 0; at < stream.size();) {
        // Seven bytes hold one frame and three bytes of the next, so both the cut frame and the
        // keep-or-drop turn must carry over. The fifth block, bytes 28 to 34, completes only frame
        // 7, which is dropped: its output is empty yet still a result.
        const std::size_t take = std::min<std::size_t>(7, stream.size() - at);
        const auto out = conversion.convert({stream.begin() + at, stream.begin() + at + take});
        ASSERT_TRUE(out);
        got.insert(got.end(), out->begin(), out->end());
        at += take;
    }
    EXPECT_EQ(got, want);
}

TEST(CapturePcm, ResamplesFortyFourPointOneWithoutGapOrRepeat) {
    // A ramp makes every interpolated value tell the position it came from.
    const auto ramp = [](double frame) { return frame * 3.0; };
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    for (int frame = 0; frame < 4410; ++frame)
        put_s16(first, static_cast<std::int16_t>(ramp(frame)));
    for (int frame = 4410; frame < 8820; ++frame) {
        // The shift puts this block between -16770 and -3543, away from the first block's 0 to
        // 13227, so a sample repeated from the first would stand out.
        put_s16(second, static_cast<std::int16_t>(ramp(frame) - 30000));
    }
    Conversion conversion({44100, 1, 0, 0});
    const auto head = conversion.convert(first);
    ASSERT_TRUE(head);
    // 4410 frames last 0.1 s and give 1600 samples, 2.75625 frames apart. The ramp climbs 3 per
    // frame, so the tolerance of 1 below catches a position that is off by a whole frame.
    ASSERT_EQ(head->size(), 1600U);
    double p = 0;
    for (std::size_t k = 0; k < head->size(); ++k, p += 44100.0 / 16000.0) {
        ASSERT_NEAR((*head)[k], ramp(p), 1.0) << k;
    }
    const auto tail = conversion.convert(second);
    ASSERT_TRUE(tail);
    ASSERT_FALSE(tail->empty());
    // The first position of the second block is the next step after the first block's last.
    const double step = 44100.0 / 16000.0;
    EXPECT_NEAR(p, 4410.0, 1e-6);
    for (std::size_t k = 0; k < tail->size(); ++k) {
        const double at = p + step * static_cast<double>(k);
        // Interpolation across the join mixes the last ramp value with the shifted one.
        if (at < 4410.0) continue;
        ASSERT_NEAR((*tail)[k], ramp(at) - 30000, 1.0) << k;
    }
    EXPECT_EQ(head->size() + tail->size(), 3200U);
}

TEST(CapturePcm, ResamplingRefusesAPartialFrame) {
    Conversion conversion({44100, 2, 0, 0});
    // Ten whole frames of 4 bytes plus half a frame. Unlike decimation, this path does not keep
    // the rest for the next block, and the failure lasts: the two whole frames submitted
    // afterwards are refused too.
    EXPECT_EQ(conversion.convert(std::vector<std::uint8_t>(4 * 10 + 2)), std::nullopt);
    EXPECT_TRUE(conversion.worker().failed());
    const std::vector<std::uint8_t> more(8);
    EXPECT_FALSE(conversion.worker().submit(more.data(), more.size(), 7));
}

TEST(CapturePcm, ConstructorRefusesWhatItCannotConvert) {
    struct Case {
        const char* name;
        AudioFormat format;
        unsigned long generation;
        bool accepted;
    };
    // 400000 is 25 times 16000 and still refused, so a whole multiple is not enough; 384000, 24
    // times, is accepted.
    const Case cases[] = {
        {"22050 Hz", {22050, 1, 0, 0}, 1, false},
        {"three channels", {16000, 3, 0, 0}, 1, false},
        {"no channel", {16000, 0, 0, 0}, 1, false},
        {"encoding 2", {16000, 1, 2, 0}, 1, false},
        {"generation 0", {16000, 1, 0, 0}, 0, false},
        {"8 kHz", {8000, 1, 0, 0}, 1, false},
        {"400 kHz", {400000, 1, 0, 0}, 1, false},
        {"384 kHz stereo float", {384000, 2, 1, 0}, 1, true},
        {"44.1 kHz mono", {44100, 1, 0, 0}, 1, true},
        {"96 kHz", {96000, 1, 0, 0}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW(CapturePcmWorker(c.format, c.generation, [] {}));
            continue;
        }
        try {
            CapturePcmWorker worker(c.format, c.generation, [] {});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(),
                         "PCM normalizer requires signed16/float32 mono/stereo at44.1k or a16k "
                         "integer rate and nonzero generation");
        }
    }
}

TEST(CapturePcm, SlotsRefuseWhatExceedsTheirRoom) {
    // A block holds its slot and its bytes until it is collected, converted or not.
    CapturePcmWorker worker({16000, 1, 0, 0}, 3, [] {});
    ASSERT_EQ(worker.input_capacity(), 64000U);
    const std::vector<std::uint8_t> block(40000);
    EXPECT_TRUE(worker.submit(block.data(), block.size(), 3));
    // 40000 in flight leave room for 24000 more.
    EXPECT_FALSE(worker.submit(block.data(), block.size(), 3));
    // Fills the remaining 24000 bytes exactly. The empty block after it needs no bytes, so its
    // refusal can come only from the slots.
    EXPECT_TRUE(worker.submit(block.data(), 24000, 3));
    // Both slots are taken until a block is collected.
    EXPECT_FALSE(worker.submit(block.data(), 0, 3));
    // Draining refuses new blocks but leaves the two submitted ones to be collected; drained() is
    // expected once both are out, 40000 + 24000 input bytes. The last submit then fails although
    // slots and bytes are free again.
    worker.drain();
    std::vector<std::uint8_t> out(CapturePcmWorker::kOutputCapacity);
    std::uint64_t collected = 0;
    ASSERT_TRUE(Tesselink::Linux::Asr::OfflineTesting::wait_until([&] {
        while (const auto block = worker.collect(out.data(), out.size())) {
            collected += block->input_length;
        }
        return worker.drained();
    }));
    EXPECT_EQ(collected, 64000U);
    EXPECT_FALSE(worker.submit(block.data(), 2, 3));
}

}  // namespace
}  // namespace Tesselink::Speech
