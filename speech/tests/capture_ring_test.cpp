/*
 * Exercises a ring of 50 slots that carries captured audio from a producer to a consumer. write()
 * fills a slot and publishes it under the next sequence number once it is full; read() drains
 * published slots in that order and frees them. A slot's state is therefore either a marker (free,
 * writing, reading) or its sequence number, the first being 4. When no slot is free the oldest
 * published one is overwritten and write() reports an overrun. finish_write() closes the ring but
 * leaves published audio readable, while discard_all() closes it and drops everything.
 */
#include "speech/capture/capture_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_signal_stack.h"

namespace {

using Tesselink::Linux::Asr::Capture::CaptureRing;

// Bytes whose every aligned 4-byte word holds its own word index, so a reader can
// tell where in the capture each piece came from.
std::vector<std::uint8_t> counting_bytes(std::size_t count, std::size_t first_byte = 0) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A start offset lets a second buffer carry on the numbering of a first one, as if both
        // were cut from one capture.
        const std::size_t at = first_byte + i;
        // Stores the word index with its lowest byte first. Word 256 begins at byte 1024 and is
        // stored as 0, 1, 0, 0: byte 1025 is 256 shifted right by 8, which is 1.
        bytes[i] = static_cast<std::uint8_t>((at / 4) >> (8 * (at % 4)));
    }
    return bytes;
}

// Copies the bytes instead of casting the pointer, so alignment does not matter. The result is in
// the host's byte order and equals the stored index on a little-endian machine.
std::uint32_t word_at(const std::uint8_t* bytes) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    return word;
}

TEST(CaptureRing, SizesFollowTheFormat) {
    struct Case {
        const char* name;
        std::uint32_t rate, channels, encoding;
        std::size_t frame, slot;
    };
    // A frame is channels times sample size, 2 bytes for encoding 0 and 4 for encoding 1, and a
    // slot holds rate / 100 frames. At 44100 Hz in stereo f32 that is 441 * 8 = 3528 bytes. The
    // division rounds down: 22025 Hz gives 220 frames, or 440 bytes.
    const Case cases[] = {
        {"16 kHz mono s16", 16000, 1, 0, 2, 320},
        {"44.1 kHz stereo f32", 44100, 2, 1, 8, 3528},
        {"48 kHz stereo s16", 48000, 2, 0, 4, 1920},
        {"lowest rate with a frame per slot", 100, 1, 0, 2, 2},
        {"rate not a multiple of 100", 22025, 1, 0, 2, 440},
        {"highest rate", 384000, 2, 1, 8, 30720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureRing ring(c.rate, c.channels, c.encoding, 1);
        EXPECT_EQ(ring.frame_size(), c.frame);
        EXPECT_EQ(ring.slot_size(), c.slot);
        EXPECT_EQ(ring.area_size(), 50 * c.slot);
        EXPECT_TRUE(ring.open());
        // A ring that has published nothing reports 3, one below the first sequence number.
        EXPECT_EQ(ring.last_published(), 3u);
        EXPECT_EQ(ring.available(), 0u);
    }
    // The generation has no influence on the sizes: 50 slots of 320 bytes, as with generation 1.
    EXPECT_EQ(CaptureRing(16000, 1, 0, 7).area_size(), 16000u);
}

TEST(CaptureRing, RefusesFormatsOutsideTheRules) {
    struct Case {
        const char* name;
        std::uint32_t rate, channels, encoding;
        std::uint64_t generation;
    };
    // Each row breaks one rule only. 44110 is within the range but is no multiple of 25, unlike
    // the rates accepted above; 384025 is a multiple of 25 and fails for being too high.
    const Case cases[] = {
        {"rate 10 Hz above 44100", 44110, 1, 0, 1},
        {"three channels", 16000, 3, 0, 1},
        {"no channel", 16000, 0, 0, 1},
        {"encoding 2", 16000, 1, 2, 1},
        {"generation 0", 16000, 1, 0, 0},
        {"rate 0", 0, 1, 0, 1},
        {"rate above 384000", 384025, 1, 0, 1},
        // A slot of rate / 100 frames would hold nothing: the producer could never fill it.
        {"25 Hz", 25, 1, 0, 1},
        {"50 Hz", 50, 2, 1, 1},
        {"75 Hz", 75, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CaptureRing ring(c.rate, c.channels, c.encoding, c.generation);
            // Reached only if the constructor did not throw. An exception of another type is not
            // caught here and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "unsupported capture format or generation");
        }
    }
}

TEST(CaptureRing, PublishesEveryFullSlotInSequence) {
    CaptureRing ring(16000, 1, 0, 1);
    // 1000 bytes are three slots of 320 and 40 bytes over, so the fourth slot stays in the writing
    // state and its 40 bytes are not yet available.
    const auto bytes = counting_bytes(1000);
    EXPECT_FALSE(ring.write(1, bytes.data(), bytes.size()).overrun);
    EXPECT_EQ(ring.slot_state(0), 4u);
    EXPECT_EQ(ring.slot_state(1), 5u);
    EXPECT_EQ(ring.slot_state(2), 6u);
    EXPECT_EQ(ring.slot_state(3), CaptureRing::kWriting);
    EXPECT_EQ(ring.slot_state(4), CaptureRing::kFree);
    EXPECT_EQ(ring.last_published(), 6u);
    EXPECT_EQ(ring.available(), 960u);

    std::vector<std::uint8_t> out(2000);
    ASSERT_EQ(ring.read(out.data(), out.size()), 960u);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data(), 960));
    EXPECT_EQ(ring.available(), 0u);
    // A slot becomes free again once its last byte has been read.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ring.slot_state(i), CaptureRing::kFree);
}

TEST(CaptureRing, FinishWriteKeepsWholeFrames) {
    struct Case {
        const char* name;
        std::size_t written;
        std::size_t published;  // 0: the slot is freed
    };
    // A frame is 2 bytes here, so the odd byte of 41 is cut off and 40 are published. A single
    // byte makes no whole frame, and its slot is freed instead of being published empty.
    const Case cases[] = {
        {"41 bytes", 41, 40},
        {"1 byte", 1, 0},
        {"a whole frame", 2, 2},
        {"nothing being written", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRing ring(16000, 1, 0, 1);
        // The 4 extra bytes give the late write below real data, and keep the pointer valid in the
        // row that writes nothing.
        const auto bytes = counting_bytes(c.written + 4);
        EXPECT_FALSE(ring.write(1, bytes.data(), c.written).overrun);
        ring.finish_write();
        EXPECT_FALSE(ring.open());
        EXPECT_EQ(ring.slot_state(0), c.published == 0 ? CaptureRing::kFree : 4u);
        EXPECT_EQ(ring.available(), c.published);
        std::vector<std::uint8_t> out(400);
        ASSERT_EQ(ring.read(out.data(), out.size()), c.published);
        EXPECT_EQ(0, std::memcmp(out.data(), bytes.data(), c.published));
        // A closed ring takes no more bytes, and a second finish changes nothing.
        EXPECT_TRUE(ring.write(1, bytes.data(), 4).overrun);
        ring.finish_write();
        EXPECT_EQ(ring.available(), 0u);
    }
}

TEST(CaptureRing, FullRingOverwritesTheOldestSlot) {
    CaptureRing ring(16000, 1, 0, 1);
    // One slot more than the ring holds. The first 50 take the sequences 4 to 53, so the last
    // becomes 54 and lands in slot 0, which held the oldest audio.
    const auto bytes = counting_bytes(51 * 320);
    for (std::size_t slot = 0; slot < 50; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_FALSE(ring.write(1, bytes.data() + slot * 320, 320).overrun);
    }
    EXPECT_EQ(ring.available(), 16000u);
    EXPECT_TRUE(ring.write(1, bytes.data() + 50 * 320, 320).overrun);
    EXPECT_EQ(ring.slot_state(0), 54u);
    // Unchanged, because the overwrite lost one slot and added one.
    EXPECT_EQ(ring.available(), 16000u);

    // The next read starts with sequence 5 (the second slot's audio) and ends with the newest.
    std::vector<std::uint8_t> out(51 * 320);
    ASSERT_EQ(ring.read(out.data(), out.size()), 16000u);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 320, 16000));
}

TEST(CaptureRing, ShortReadContinuesTheSlot) {
    CaptureRing ring(16000, 1, 0, 1);
    const auto bytes = counting_bytes(640);
    ASSERT_FALSE(ring.write(1, bytes.data(), bytes.size()).overrun);
    std::vector<std::uint8_t> out(640);
    ASSERT_EQ(ring.read(out.data(), 100), 100u);
    EXPECT_EQ(ring.slot_state(0), CaptureRing::kReading);
    EXPECT_EQ(ring.available(), 540u);
    // The 300 bytes cross a slot border: 220 finish slot 0, which is freed, and 80 come from slot
    // 1, leaving 240.
    ASSERT_EQ(ring.read(out.data() + 100, 300), 300u);
    EXPECT_EQ(ring.slot_state(0), CaptureRing::kFree);
    EXPECT_EQ(ring.slot_state(1), CaptureRing::kReading);
    ASSERT_EQ(ring.read(out.data() + 400, 1000), 240u);
    EXPECT_EQ(out, bytes);
    // A slot being read is passed over by the producer even when the ring is full.
    ASSERT_FALSE(ring.write(1, bytes.data(), 320).overrun);
    // Taking a single byte puts slot 0 into the reading state. The new audio went there, as the
    // last check confirms, and not into the never used slot 2.
    ASSERT_EQ(ring.read(out.data(), 1), 1u);
    // With slot 0 held by the reader only 49 slots are left, so the fiftieth slot of this audio
    // has to overwrite a published one.
    const auto more = counting_bytes(50 * 320, 320);
    EXPECT_TRUE(ring.write(1, more.data(), more.size()).overrun);
    EXPECT_EQ(ring.slot_state(0), CaptureRing::kReading);
}

TEST(CaptureRing, DropsDeliveriesItCannotTake) {
    struct Case {
        const char* name;
        std::uint64_t generation;
        bool null_data;
        std::size_t count;
        bool overrun;
    };
    // The ring belongs to generation 7. Audio that cannot be stored counts as an overrun, since it
    // is lost, whereas a count of 0 loses nothing and is no overrun even with a null pointer.
    const Case cases[] = {
        {"another generation", 8, false, 320, true},
        {"null data with a count", 7, true, 320, true},
        {"nothing to write", 7, false, 0, false},
        {"null data without a count", 7, true, 0, false},
    };
    const auto bytes = counting_bytes(320);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRing ring(16000, 1, 0, 7);
        EXPECT_EQ(ring.write(c.generation, c.null_data ? nullptr : bytes.data(), c.count).overrun,
                  c.overrun);
        EXPECT_EQ(ring.available(), 0u);
        // Still the starting value, so a dropped delivery uses up no sequence number.
        EXPECT_EQ(ring.last_published(), 3u);
        // The ring still works afterwards.
        EXPECT_FALSE(ring.write(7, bytes.data(), bytes.size()).overrun);
        EXPECT_EQ(ring.available(), 320u);
    }
}

TEST(CaptureRing, DiscardAllFreesEverything) {
    CaptureRing ring(16000, 1, 0, 1);
    const auto bytes = counting_bytes(1000);
    ASSERT_FALSE(ring.write(1, bytes.data(), bytes.size()).overrun);
    std::vector<std::uint8_t> out(100);
    // Leaves a slot in each state before the discard: slot 0 is being read, slots 1 and 2 are
    // published, slot 3 is being written and the rest are free.
    ASSERT_EQ(ring.read(out.data(), out.size()), 100u);
    ring.discard_all();
    EXPECT_FALSE(ring.open());
    for (std::size_t i = 0; i < CaptureRing::kSlotCount; ++i) {
        EXPECT_EQ(ring.slot_state(i), CaptureRing::kFree);
    }
    EXPECT_EQ(ring.available(), 0u);
    EXPECT_EQ(ring.read(out.data(), out.size()), 0u);
    EXPECT_TRUE(ring.write(1, bytes.data(), 10).overrun);
    // Finishing after a discard must not publish the 40 bytes that were in the slot being written.
    ring.finish_write();
    EXPECT_EQ(ring.available(), 0u);
}

// A producer thread against a consumer thread: what arrives is the capture in order,
// with gaps only of whole overwritten slots, and without gaps when nothing was overwritten.
TEST(CaptureRing, ProducerAndConsumerThreadsKeepOrder) {
    CaptureRing ring(16000, 1, 0, 1);
    // A whole number of slots, so the last write completes its slot and no tail is left for
    // finish_write() to cut.
    constexpr std::size_t kTotal = 320 * 2000;
    const auto bytes = counting_bytes(kTotal);
    std::atomic<bool> done{false};
    std::atomic<bool> overrun{false};
    std::thread producer = Tesselink::Linux::start_thread("ring producer", [&] {
        // Uneven sizes make writes start and end inside slots, and 333 and 960 bytes can span
        // several slots in one call.
        const std::size_t chunks[] = {1, 319, 320, 333, 960, 7, 2};
        std::size_t at = 0;
        for (std::size_t i = 0; at < kTotal; ++i) {
            const std::size_t take = std::min(chunks[i % std::size(chunks)], kTotal - at);
            if (ring.write(1, bytes.data() + at, take).overrun) overrun = true;
            at += take;
            if (i % 64 == 0) std::this_thread::yield();
        }
        // Set after the last write, so a reader that sees it knows that everything has been
        // published.
        done = true;
    });
    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> buffer(500);
    for (;;) {
        // Loaded before the read on purpose. If it were loaded after an empty read, the producer
        // could publish and finish in between, and the loop would stop with audio still in the
        // ring.
        const bool finished = done.load();
        const std::size_t got = ring.read(buffer.data(), buffer.size());
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
        if (got == 0 && finished) break;
    }
    producer.join();
    ring.finish_write();
    for (std::size_t got; (got = ring.read(buffer.data(), buffer.size())) != 0;) {
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
    }
    ASSERT_EQ(received.size() % 320, 0u);
    std::int64_t previous = -1;
    for (std::size_t at = 0; at < received.size(); at += 4) {
        const std::int64_t word = word_at(received.data() + at);
        // A jump is allowed only where a slot starts, both in the received bytes and in the
        // capture. A slot is 80 words, so after word 79 a jump to 160 means that one slot was
        // overwritten, while a jump to 100 would be an error.
        if (word != previous + 1) {
            ASSERT_EQ(at % 320, 0u) << "gap inside a slot at " << at;
            ASSERT_GT(word, previous) << "out of order at " << at;
            ASSERT_EQ(word % 80, 0) << "gap not of whole slots at " << at;
            ASSERT_TRUE(overrun.load()) << "gap without an overrun";
        }
        previous = word;
    }
    // The newest slot is never the one overwritten, so the last word arrives even after overruns:
    // 640000 / 4 - 1 = 159999.
    EXPECT_EQ(previous, static_cast<std::int64_t>(kTotal / 4 - 1));
    if (!overrun.load()) {
        EXPECT_EQ(received, bytes);
    }
}

}  // namespace
