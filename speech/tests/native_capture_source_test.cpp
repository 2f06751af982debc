/*
 * Runs a capture source against scripted backends that play a file, so no sound device is needed.
 * Audio passes from the backend through the source's ring to read, while events come out as
 * numbered markers and the latest error code through take_overflow. A wake function tells the
 * consumer that there is something to fetch. The shared journal records what the backends were
 * asked to do, and tests wait on it before they look at results. The cases go from refused starts
 * and device ids through full playback to lost audio, events and restarts.
 */
#include "speech/capture/native_capture_source.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/thread_signal_stack.h"
#include "speech/tests/support/pcm_file_backend.h"

namespace {

using namespace Tesselink::Linux::Asr::Capture;
using Tesselink::Linux::base64_encode;
using Tesselink::Linux::Asr::Testing::PcmFileBackend;
using Tesselink::Linux::Asr::Testing::PcmFileJournal;
using Tesselink::Linux::Asr::Testing::PcmFileScript;
using Tesselink::Linux::Asr::Testing::TemporaryDirectory;
using Tesselink::Speech::CaptureMarker;

// Counts wake calls from any thread and lets a consumer wait for the next one.
struct Waker {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t calls = 0;

    // The returned function refers to this object, so the Waker has to exist for as long as a
    // source may still call it.
    std::function<void()> function() {
        return [this] {
            {
                std::lock_guard lock(mutex);
                ++calls;
            }
            changed.notify_all();
        };
    }
    std::uint64_t count() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Waits until the count differs from `seen`; false after a long deadline.
    bool wait_past(std::uint64_t seen) {
        // Compares counts instead of waiting for a signal, so a wake that came between reading the
        // count and this call returns at once instead of being missed.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Tesselink::Testing::scaled_deadline(std::chrono::seconds(30)),
                                [&] { return calls != seen; });
    }
};

// Empties the marker queue, so a second call gives only markers recorded since the first.
std::vector<CaptureMarker> take_markers(Tesselink::Speech::SpeechAudioSource& source) {
    std::vector<CaptureMarker> markers;
    CaptureMarker marker;
    while (source.next_marker(&marker)) markers.push_back(marker);
    return markers;
}

// Bytes whose every aligned 4-byte word holds its own word index.
std::vector<std::uint8_t> counting_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Byte i is byte i % 4 of the word i / 4, lowest first. Word 256 fills bytes 1024 to 1027
        // with 0, 1, 0, 0, so a lost or moved piece shows up as a jump in the numbers.
        bytes[i] = static_cast<std::uint8_t>((i / 4) >> (8 * (i % 4)));
    }
    return bytes;
}

std::string sha256(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so the byte 0xa5 becomes "a5".
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 15]);
    }
    return text;
}

// A backend list of test backends, one script each, all writing to one journal.
struct Backends {
    std::shared_ptr<PcmFileJournal> journal = std::make_shared<PcmFileJournal>();
    // Counts backends created, which shows how far down the list a start went.
    int made = 0;

    std::vector<BackendEntry> entries(const std::vector<PcmFileScript>& scripts) {
        std::vector<BackendEntry> list;
        std::int32_t tag = 0;
        for (const PcmFileScript& script : scripts) {
            // The factory keeps a pointer to this object and its own copy of the script, so
            // Backends has to outlive the source while the list of scripts need not. Tags count up
            // from 0 in list order.
            list.push_back({tag++, [this, script] {
                                ++made;
                                return std::make_unique<PcmFileBackend>(script, journal);
                            }});
        }
        return list;
    }
};

TEST(NativeCaptureSource, ShippedSourceHasNoBackend) {
    auto source = make_native_capture_source();
    Waker waker;
    EXPECT_FALSE(source->start("", waker.function()));
    // A failed start wakes the consumer as well, so that it comes to fetch the marker with the
    // cause.
    EXPECT_EQ(waker.count(), 1u);
    const auto markers = take_markers(*source);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].kind, kMarkerFailed);
    EXPECT_EQ(markers[0].code, -38);
    EXPECT_EQ(markers[0].source_word, 1u);
    EXPECT_EQ(markers[0].sequence, 1u);
    EXPECT_EQ(source->take_overflow(), -38);
    // Taking the code clears it, so a second call gives 0.
    EXPECT_EQ(source->take_overflow(), 0);
    // With no capture running, the source still reports a usable format.
    const auto format = source->format();
    EXPECT_EQ(format.sample_rate, 16000u);
    EXPECT_EQ(format.channels, 1u);
    EXPECT_EQ(format.encoding, 0u);
    EXPECT_EQ(format.reserved, 0u);
    EXPECT_EQ(source->available(), 0u);
    std::uint8_t byte = 0;
    EXPECT_EQ(source->read(&byte, 1), 0u);
}

TEST(NativeCaptureSource, EmptyWakeFunctionStartsNothing) {
    Backends backends;
    NativeCaptureSource source(backends.entries({PcmFileScript{}}));
    // Unlike other failed starts, this one leaves neither a marker nor an error code, as there is
    // nobody to wake for them.
    EXPECT_FALSE(source.start("", nullptr));
    EXPECT_EQ(backends.made, 0);
    EXPECT_TRUE(take_markers(source).empty());
    EXPECT_EQ(source.take_overflow(), 0);
}

TEST(NativeCaptureSource, MalformedDeviceIdsTryNoBackend) {
    // One byte longer than the longest name accepted by the next test.
    const std::string long_name(1025, 'a');
    struct Case {
        const char* name;
        std::string id;
    };
    // Decoding is strict. In "YR==" the R stands for 010001, of which the lower four bits belong
    // to no byte and have to be zero; "YQ==" is the valid form of "a". The explicit length 3 keeps
    // the zero byte inside the string, which would otherwise end at it.
    const Case cases[] = {
        {"missing padding", "YWI"},
        {"zero byte", base64_encode(std::string("a\0b", 3))},
        {"1025 bytes", base64_encode(long_name)},
        {"stray bits", "YR=="},
        {"outside the alphabet", "YW*i"},
        {"URL-safe alphabet", "-_-_"},
        {"padding inside", "YQ==YQ=="},
        {"padding only", "===="},
        {"not ASCII", "YW\xc3\xa9"},
        {"white space", "YWJj "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backends backends;
        NativeCaptureSource source(backends.entries({PcmFileScript{}}));
        Waker waker;
        EXPECT_FALSE(source.start(c.id, waker.function()));
        // A bad id is refused before any backend is made; it does not fall back to the default
        // device.
        EXPECT_EQ(backends.made, 0);
        const auto markers = take_markers(source);
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0].kind, kMarkerDeviceUnavailable);
        EXPECT_EQ(markers[0].code, -2);
        EXPECT_EQ(source.take_overflow(), -2);
        EXPECT_EQ(waker.count(), 1u);
    }
}

TEST(NativeCaptureSource, WellFormedDeviceIdsReachTheBackendDecoded) {
    // Lengths 1, 2 and 3 encode with two, one and no padding signs; 1024 is the longest name
    // accepted, and the last one has bytes outside ASCII.
    const std::string names[] = {"a", "ab", "abc", std::string(1024, 'x'), "hw:1,0 \xe9\x9f\xb3"};
    for (const auto& name : names) {
        SCOPED_TRACE(name.size());
        Backends backends;
        PcmFileScript refusing;
        // The backend notes the name it was asked to open and then refuses, so the decoded id can
        // be checked without a real file.
        refusing.open_error = -5;
        NativeCaptureSource source(backends.entries({refusing}));
        Waker waker;
        EXPECT_FALSE(source.start(base64_encode(name), waker.function()));
        ASSERT_EQ(backends.journal->opened.size(), 1u);
        EXPECT_EQ(backends.journal->opened[0], name);
    }
}

TEST(NativeCaptureSource, FailedStartsReportTheRightCause) {
    auto refusing = [](std::int32_t error) {
        PcmFileScript script;
        script.open_error = error;
        return script;
    };
    // These two scripts open the device and fail only when the stream starts, one with a code and
    // one without.
    PcmFileScript start_fails;
    start_fails.start_fails = true;
    start_fails.start_error = -16;
    PcmFileScript start_fails_silently;
    start_fails_silently.start_fails = true;
    struct Case {
        const char* name;
        std::vector<PcmFileScript> scripts;
        // Tells whether the start gets a device id or the empty string, which selects the default
        // device.
        bool named;
        std::uint32_t kind;
        std::int32_t code;
    };
    // An access error beats the others, and the first of them is kept; failing that, the last
    // error wins. So -2 then -13 gives -13, -1 then -13 gives -1, and -19 then -5 gives -5. The
    // codes -2 and -19 count as an unavailable device only if the caller named one, and a refusal
    // without a code is reported as -38.
    const Case cases[] = {
        {"access denied first, missing second",
         {refusing(-13), refusing(-2)},
         false,
         kMarkerAccessDenied,
         -13},
        {"missing first, access denied second",
         {refusing(-2), refusing(-13)},
         true,
         kMarkerAccessDenied,
         -13},
        {"not permitted", {refusing(-1)}, false, kMarkerAccessDenied, -1},
        {"first access error kept", {refusing(-1), refusing(-13)}, false, kMarkerAccessDenied, -1},
        {"named device gone", {refusing(-19)}, true, kMarkerDeviceUnavailable, -19},
        {"named device missing", {refusing(-2)}, true, kMarkerDeviceUnavailable, -2},
        {"default device gone", {refusing(-19)}, false, kMarkerFailed, -19},
        {"other error", {refusing(-5)}, true, kMarkerFailed, -5},
        {"last error wins", {refusing(-19), refusing(-5)}, true, kMarkerFailed, -5},
        {"refusal without a cause", {refusing(0)}, false, kMarkerFailed, -38},
        {"stream refused", {start_fails}, false, kMarkerFailed, -16},
        {"stream refused without a cause", {start_fails_silently}, false, kMarkerFailed, -38},
        {"no backend", {}, false, kMarkerFailed, -38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const std::string path = directory.path() + "/audio.pcm";
        ASSERT_TRUE(Tesselink::Linux::Asr::Testing::write_file(path, counting_bytes(320)));
        Backends backends;
        std::vector<PcmFileScript> scripts = c.scripts;
        // Gives the cases without a device id a file to open, so those that fail at the stream get
        // that far.
        for (auto& script : scripts) script.default_device = path;
        NativeCaptureSource source(backends.entries(scripts));
        Waker waker;
        EXPECT_FALSE(source.start(c.named ? base64_encode(path) : "", waker.function()));
        // An access error does not end the search: the remaining backends are tried as well.
        EXPECT_EQ(backends.made, static_cast<int>(c.scripts.size()));
        const auto markers = take_markers(source);
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0].kind, c.kind);
        EXPECT_EQ(markers[0].code, c.code);
        // One generation per backend tried, one more for the failed start.
        EXPECT_EQ(markers[0].source_word, c.scripts.size() + 1);
        EXPECT_EQ(source.take_overflow(), c.code);
        EXPECT_EQ(waker.count(), 1u);
        // Every backend tried was stopped with discard and deleted during the start.
        EXPECT_EQ(backends.journal->stops, std::vector<bool>(c.scripts.size(), true));
        EXPECT_TRUE(c.scripts.empty() || backends.journal->destroyed);
        EXPECT_EQ(source.available(), 0u);
    }
}

TEST(NativeCaptureSource, RefusedFormatThrowsOutOfStart) {
    // Each row differs in one value from 16000, 1, 0, the format the source reports when idle.
    const Tesselink::Linux::Asr::Capture::BackendFormat formats[] = {
        {44110, 1, 0}, {16000, 3, 0}, {16000, 1, 2}, {50, 1, 0}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.sample_rate);
        TemporaryDirectory directory;
        const std::string path = directory.path() + "/audio.pcm";
        ASSERT_TRUE(Tesselink::Linux::Asr::Testing::write_file(path, counting_bytes(320)));
        Backends backends;
        PcmFileScript script;
        script.format = format;
        NativeCaptureSource source(backends.entries({script}));
        Waker waker;
        // Caught by hand so that the message can be compared as well as the type.
        try {
            (void)source.start(base64_encode(path), waker.function());
            ADD_FAILURE() << "started";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "unsupported capture format or generation");
        }
        // The exception leaves start, yet the backend is already deleted, no marker is recorded
        // and the idle format still stands.
        EXPECT_TRUE(backends.journal->destroyed);
        EXPECT_TRUE(take_markers(source).empty());
        EXPECT_EQ(source.format().sample_rate, 16000u);
    }
}

TEST(NativeCaptureSource, SecondStartStartsANewGeneration) {
    auto source = make_native_capture_source();
    Waker waker;
    EXPECT_FALSE(source->start("", waker.function()));
    EXPECT_FALSE(source->start("", waker.function()));
    // Both starts recorded a failure, but the second dropped the unread marker of the first: the
    // generation moves on to 2 while the sequence begins at 1 again.
    const auto markers = take_markers(*source);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].source_word, 2u);
    EXPECT_EQ(markers[0].sequence, 1u);
    EXPECT_EQ(markers[0].kind, kMarkerFailed);
}

TEST(NativeCaptureSource, StopWithoutARunningCaptureDoesNothing) {
    auto source = make_native_capture_source();
    // Covers both values of discard before any start; the call further down covers a stop after a
    // failed start.
    source->stop(false);
    source->stop(true);
    EXPECT_TRUE(take_markers(*source).empty());
    Waker waker;
    EXPECT_FALSE(source->start("", waker.function()));
    (void)take_markers(*source);
    source->stop(false);
    // The one wake belongs to the failed start; the stops add none.
    EXPECT_EQ(waker.count(), 1u);
    EXPECT_TRUE(take_markers(*source).empty());
}

// Plays `file` through a started source; returns what a consumer thread read, the
// markers and the overflow codes it saw. `hold_until` keeps the consumer from
// reading until the backend has delivered that many bytes.
struct Playback {
    // Filled by the consumer thread and returned only after that thread is joined, so these fields
    // need no lock.
    std::vector<std::uint8_t> received;
    std::vector<CaptureMarker> markers;
    std::vector<std::int32_t> overflows;
};

Playback play(const std::vector<std::uint8_t>& file, PcmFileScript script,
              std::size_t hold_until = 0) {
    Playback playback;
    TemporaryDirectory directory;
    const std::string path = directory.path() + "/audio.pcm";
    EXPECT_TRUE(Tesselink::Linux::Asr::Testing::write_file(path, file));
    Backends backends;
    NativeCaptureSource source(backends.entries({script}));
    Waker waker;
    std::atomic<bool> stopped{false};
    // The consumer runs between start and the source's next start or destruction.
    EXPECT_TRUE(source.start(base64_encode(path), waker.function()));
    std::thread consumer = Tesselink::Linux::start_thread("capture reader", [&] {
        // Plays a stalled reader: it does not touch the source until the backend has delivered
        // enough bytes to overrun the ring.
        if (hold_until != 0) {
            EXPECT_TRUE(backends.journal->wait_for(
                [&](const PcmFileJournal& j) { return j.delivered >= hold_until; }));
        }
        // An odd size that does not divide a 320-byte slot evenly, so reads end in the middle of
        // samples and slots.
        std::vector<std::uint8_t> buffer(777);
        for (;;) {
            // Taken before the source is emptied. A wake that arrives while reading then makes the
            // wait below return at once, instead of leaving its data unread.
            const std::uint64_t seen = waker.count();
            // Also read before emptying: once it is true, the pass that follows sees everything
            // the stop left behind. Read afterwards, it could end the loop with data still
            // waiting.
            const bool last = stopped.load();
            for (std::size_t got; (got = source.read(buffer.data(), buffer.size())) != 0;) {
                playback.received.insert(playback.received.end(), buffer.begin(),
                                         buffer.begin() + got);
            }
            CaptureMarker marker;
            while (source.next_marker(&marker)) playback.markers.push_back(marker);
            if (const auto code = source.take_overflow(); code != 0) {
                playback.overflows.push_back(code);
            }
            if (last) break;
            // If the stop came during this pass, the wait is skipped and one more pass collects
            // the rest.
            if (!stopped.load()) {
                EXPECT_TRUE(waker.wait_past(seen));
            }
        }
    });
    // The backend has to be through with the file first, or the stop would cut the playback short.
    EXPECT_TRUE(backends.journal->wait_for([](const PcmFileJournal& j) { return j.finished; }));
    // Stops without discard, so audio still in the ring stays readable for the last pass.
    source.stop(false);
    // The flag goes up before the wake. The other way round, the consumer could wake, find it
    // still false and wait again with no further wake to come.
    stopped = true;
    waker.function()();
    consumer.join();
    EXPECT_EQ(backends.journal->stops, std::vector<bool>{false});
    EXPECT_TRUE(backends.journal->destroyed);
    return playback;
}

TEST(NativeCaptureSource, KeepingUpConsumerReadsTheFileUnchanged) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::size_t chunk;
        bool real_time;
    };
    // A second of this format is 32000 bytes, so the 500 ms ring holds 16000. The first three
    // cases are paced and rely on the reader keeping up; the last delivers at once, and its 15000
    // bytes fit even if nothing is read meanwhile.
    const Case cases[] = {
        {"one second in 10 ms chunks", 32000, 0, true},
        {"odd chunks", 32000, 333, true},
        {"tiny chunks", 6400, 1, true},
        {"less than the ring, at once", 15000, 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PcmFileScript script;
        script.chunk_bytes = c.chunk;
        script.real_time = c.real_time;
        const auto file = counting_bytes(c.bytes);
        const Playback playback = play(file, script);
        EXPECT_EQ(playback.received.size(), file.size());
        // Equal digests show that no byte was changed or reordered, which the size alone would
        // not.
        EXPECT_EQ(sha256(playback.received), sha256(file));
        EXPECT_TRUE(playback.overflows.empty());
        ASSERT_GE(playback.markers.size(), 2u);
        EXPECT_EQ(playback.markers.front().kind, kMarkerStarted);
        EXPECT_EQ(playback.markers.back().kind, kMarkerStopped);
    }
}

TEST(NativeCaptureSource, GracefulStopCutsToWholeFrames) {
    PcmFileScript script;
    script.format = {48000, 2, 1};  // 8-byte frames
    script.chunk_bytes = 1000;
    // 4005 bytes are 500 frames of 8 bytes and 5 bytes over; the incomplete frame at the end is
    // dropped and 4000 remain.
    const auto file = counting_bytes(4005);
    const Playback playback = play(file, script);
    ASSERT_EQ(playback.received.size(), 4000u);
    EXPECT_EQ(0, std::memcmp(playback.received.data(), file.data(), 4000));
}

TEST(NativeCaptureSource, StalledConsumerLosesWholeOldestSlots) {
    PcmFileScript script;
    script.real_time = true;
    const auto file = counting_bytes(64000);  // two seconds
    // The consumer reads nothing while 700 ms of audio arrive; the ring holds 500 ms.
    const Playback playback = play(file, script, 22400);
    const auto& got = playback.received;
    // Audio is dropped in slots of 320 bytes, which is 10 ms or 80 words, so what is left is still
    // a whole number of slots.
    ASSERT_EQ(got.size() % 320, 0u);
    ASSERT_LT(got.size(), file.size());
    // 22400 bytes arrived before the first read and the ring holds 16000, so at least 6400 bytes,
    // or 20 slots, are gone.
    EXPECT_GE(file.size() - got.size(), 20u * 320);
    // Signed and wider than a word, so that it can start at -1 and make word 0 the expected first
    // one.
    std::int64_t previous = -1;
    for (std::size_t at = 0; at < got.size(); at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, got.data() + at, 4);
        // A jump may occur only where a slot begins. If slots 0 to 19 were lost, the first word
        // read is 20 * 80 = 1600: it stands at offset 0, is above -1 and divides by 80.
        if (word != previous + 1) {
            ASSERT_EQ(at % 320, 0u) << "gap inside a slot at " << at;
            ASSERT_GT(static_cast<std::int64_t>(word), previous) << "out of order at " << at;
            ASSERT_EQ(word % 80, 0u) << "gap not of whole slots at " << at;
        }
        previous = word;
    }
    // The newest audio is never the part lost.
    EXPECT_EQ(previous, 64000 / 4 - 1);
    // The loss has to be reported in both ways, as a marker in the queue and as the code from
    // take_overflow.
    bool overrun = false;
    for (const auto& marker : playback.markers) {
        if (marker.kind == kMarkerOverrun) {
            overrun = true;
            EXPECT_EQ(marker.code, -75);
        }
    }
    EXPECT_TRUE(overrun);
    EXPECT_NE(std::find(playback.overflows.begin(), playback.overflows.end(), -75),
              playback.overflows.end());
}

TEST(NativeCaptureSource, BackendEventsBecomeMarkersByEventNumber) {
    struct Case {
        const char* name;
        // Event number and value. The value is unsigned, so an error code such as -13 is cast on
        // the way in and has to come out of the marker as -13 again.
        std::vector<std::pair<std::int32_t, std::uint32_t>> events;
        std::vector<std::pair<std::uint32_t, std::int32_t>> markers;  // kind, code, in order
        std::int32_t status;
    };
    // The start records a marker of kind 0 itself, which leads most of the lists. In the first
    // case a later event 0 replaces it and takes a newer place, so 6 comes first. Numbers outside
    // the known kinds add no marker and show up only as the code -75.
    const Case cases[] = {
        {"stopped then started", {{6, 0}, {0, 0}}, {{6, 0}, {0, 0}}, 0},
        {"kind 9 is a lost event", {{9, 0}}, {{0, 0}}, -75},
        {"negative kind is a lost event", {{-1, 5}}, {{0, 0}}, -75},
        {"a newer event replaces one of its kind",
         {{3, static_cast<std::uint32_t>(-1)}, {3, static_cast<std::uint32_t>(-13)}},
         {{0, 0}, {3, -13}},
         -13},
        {"every kind",
         {{1, 0}, {7, static_cast<std::uint32_t>(-5)}, {2, 0}},
         {{0, 0}, {1, 0}, {7, -5}, {2, 0}},
         -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const std::string path = directory.path() + "/empty.pcm";
        // An empty file brings no audio, so the wakes counted below come from markers and events
        // alone.
        ASSERT_TRUE(Tesselink::Linux::Asr::Testing::write_file(path, {}));
        Backends backends;
        PcmFileScript script;
        script.events = c.events;
        NativeCaptureSource source(backends.entries({script}));
        Waker waker;
        // The events come once start has recorded its own marker.
        backends.journal->hold_stream = true;
        const bool started = source.start(base64_encode(path), waker.function());
        // Released before the result is checked, so a failed check does not leave the backend
        // held.
        backends.journal->release_stream();
        ASSERT_TRUE(started);
        ASSERT_TRUE(backends.journal->wait_for([](const PcmFileJournal& j) { return j.finished; }));
        EXPECT_EQ(source.take_overflow(), c.status);
        // An event that is lost or replaces an older marker wakes the consumer too: two events of
        // one kind make three wakes in all, though only two markers remain.
        EXPECT_EQ(waker.count(), 1 + c.events.size());  // started, then each event
        const auto markers = take_markers(source);
        ASSERT_EQ(markers.size(), c.markers.size());
        for (std::size_t i = 0; i < markers.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(markers[i].kind, c.markers[i].first);
            EXPECT_EQ(markers[i].code, c.markers[i].second);
            EXPECT_EQ(markers[i].source_word, 1u);
            if (i > 0) {
                EXPECT_GT(markers[i].sequence, markers[i - 1].sequence);
            }
        }
        // Discard drops audio but not the news of the stop: its marker still appears, numbered
        // after the earlier ones.
        source.stop(true);
        const auto after = take_markers(source);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].kind, kMarkerStopped);
        EXPECT_GT(after[0].sequence, markers.back().sequence);
        // The code was already taken above, and an ordinary stop sets no new one.
        EXPECT_EQ(source.take_overflow(), 0);
    }
}

TEST(NativeCaptureSource, StopWithDiscardDropsTheAudioAndANewStartForgetsTheOld) {
    TemporaryDirectory directory;
    const std::string path = directory.path() + "/audio.pcm";
    ASSERT_TRUE(Tesselink::Linux::Asr::Testing::write_file(path, counting_bytes(3200)));
    Backends backends;
    PcmFileScript script;
    script.chunk_bytes = 1000;
    NativeCaptureSource source(backends.entries({script, script}));
    Waker waker;
    ASSERT_TRUE(source.start(base64_encode(path), waker.function()));
    ASSERT_TRUE(backends.journal->wait_for([](const PcmFileJournal& j) { return j.finished; }));
    // Nobody reads here, and 3200 bytes are far below the ring's 16000, so the whole file is still
    // waiting.
    EXPECT_EQ(source.available(), 3200u);
    source.stop(true);
    EXPECT_EQ(source.available(), 0u);
    EXPECT_EQ(backends.journal->stops, std::vector<bool>{true});

    ASSERT_TRUE(source.start(base64_encode(path), waker.function()));
    const auto markers = take_markers(source);
    ASSERT_FALSE(markers.empty());
    // The first backend opened both times, so each start used up a single generation.
    EXPECT_EQ(markers[0].source_word, 2u);
    EXPECT_EQ(markers[0].kind, kMarkerStarted);
    // A start stops the running capture with discard first.
    ASSERT_TRUE(source.start("", waker.function()) == false);
    // One stop from the explicit call, one for the capture that was running, and one for each of
    // the two backends that then failed to open a default device: 1 + 1 + 2 = 4.
    EXPECT_EQ(backends.journal->stops.size(), 4u);
    EXPECT_TRUE(backends.journal->stops[1]);
}

}  // namespace
