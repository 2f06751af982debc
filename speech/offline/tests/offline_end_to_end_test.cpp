/*
 * Plays scripted speech through complete recognition rounds and checks what the user is shown,
 * what text the editor side receives and how the capture is stopped. Each round test describes its
 * audio and online behaviour first, then calls begin_round, waits for the probe or the snapshot to
 * reach a known point, ends or retires the round and checks the results. Live snapshots belong to
 * the owner thread, so they are read through loop.run or wait_owner, while fields shared with the
 * workers are read under the round's mutex. The last test skips capture and puts texts straight
 * into a round's mailbox.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "speech/offline/automatic_recognition.h"
#include "speech/offline/tests/fake_recognition_round.h"
#include "speech/offline/tests/file_audio_source.h"
#include "speech/offline/tests/offline_provider_support.h"
#include "speech/offline/tests/offline_round_support.h"

// Speech rounds from microphone data to the editor side: a file played through the
// capture port, the real conversion worker and control thread, and the tone recogniser
// or a scripted online round.
namespace Tesselink::Linux::Asr::OfflineTesting {
namespace {

using Tesselink::Speech::AudioFormat;

// Four characters, spoken without punctuation. The rounds are expected to deliver them with "。"
// added, which is why the expected texts differ from this constant.
constexpr std::u16string_view kSpoken = u"你好世界";

// Reads the bytes in the machine's own order. The division drops an odd last byte, so 5 bytes give
// 2 samples. Copying with memcpy avoids reading the string's storage through a pointer of another
// type.
std::vector<std::int16_t> samples_of(const std::string& pcm) {
    std::vector<std::int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

// Writes the low byte first whatever the host order. Going through the unsigned type keeps the
// shift free of sign bits: -2 becomes 0xfffe and is stored as fe ff.
void put_s16(std::string& out, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<char>(bits & 0xff));
    out.push_back(static_cast<char>(bits >> 8));
}

// Appends the float's bit pattern in host order, four bytes with no conversion.
void put_f32(std::string& out, float value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

// The 16 kHz speech as a 48 kHz stereo float capture: each sample three times.
std::string as_48k_stereo_float(const std::string& pcm) {
    std::string out;
    for (const std::int16_t s : samples_of(pcm)) {
        // Three frames of two equal channels turn one 2-byte sample into 24 bytes. Dividing by
        // 32767 maps 32767 to exactly 1.0 and -32768 to slightly below -1.0. Keeping both channels
        // equal means that averaging them gives the same value back.
        for (int k = 0; k < 3; ++k) {
            put_f32(out, static_cast<float>(s) / 32767.0F);
            put_f32(out, static_cast<float>(s) / 32767.0F);
        }
    }
    return out;
}

// The 16 kHz speech as a 44.1 kHz mono capture, interpolated linearly.
std::string as_44k_mono(const std::string& pcm) {
    const std::vector<std::int16_t> in = samples_of(pcm);
    std::string out;
    // 16000 input samples give 44100 frames. The fraction is cut off, not rounded up, so the
    // position computed for the last frame stays below in.size() and in[i] is a valid read. Empty
    // input gives no frames.
    const auto frames = static_cast<std::size_t>(static_cast<double>(in.size()) * 44100 / 16000);
    for (std::size_t k = 0; k < frames; ++k) {
        // Position of output frame k on the input's time line. For k = 1 it is about 0.363, so i
        // is 0 and the result is roughly 0.637 of in[0] plus 0.363 of in[1].
        const double p = static_cast<double>(k) * 16000 / 44100;
        const auto i = static_cast<std::size_t>(p);
        const double f = p - static_cast<double>(i);
        // The last input sample has no successor and is used as its own, which holds the value
        // instead of reading past the end.
        const double next = i + 1 < in.size() ? in[i + 1] : in[i];
        // The mix lies between two 16-bit samples, so rounding it to the nearest integer cannot
        // leave the 16-bit range.
        put_s16(out, static_cast<std::int16_t>(std::lround((1 - f) * in[i] + f * next)));
    }
    return out;
}

OfflineSessionSeams capturing_seams() {
    return OfflineSessionSeams{};
}

// Made before the round fixture, whose ports hand the probe to every source.
struct ProbeHolder {
    // Shared between the test and the sources, so the test can still ask about stops after a
    // source is gone.
    std::shared_ptr<AudioProbe> probe = std::make_shared<AudioProbe>();
};

// A round fixture whose rounds capture from `script`.
class CaptureFixture : public ProbeHolder, public RoundFixture {
public:
    explicit CaptureFixture(AudioScript script)
        : RoundFixture(
              [this, script](OfflineSessionPorts& ports) {
                  // The factory keeps its own copies of the script and of the probe pointer, so it
                  // needs nothing from the fixture when it is called. Sources made by one fixture
                  // all report to the same probe.
                  ports.audio_source = [script, probe = probe]() {
                      return std::unique_ptr<SpeechAudioSource>(
                          std::make_unique<FileAudioSource>(script, probe));
                  };
              },
              capturing_seams()) {}

    // The texts the round showed while it ran, each once, in order. Owner thread.
    std::vector<std::u16string> shown(std::uint64_t id) const {
        std::vector<std::u16string> found;
        for (const OfflineSnapshot& snapshot : loop.published) {
            // Snapshots without text are passed over before the comparison below, so "A", empty,
            // "A" counts as a single showing of "A".
            if (snapshot.id != id || snapshot.shown_text.empty()) continue;
            // Compares with the last entry alone. "A", "A", "B", "A" becomes "A", "B", "A", so a
            // text that comes back after another one is listed again.
            if (found.empty() || found.back() != snapshot.shown_text) {
                found.push_back(snapshot.shown_text);
            }
        }
        return found;
    }
    // The texts the editor side was sent, in order. Owner thread.
    std::vector<std::u16string> texts() const {
        std::vector<std::u16string> found;
        for (const InteractionRequest& request : requests) {
            // Requests that carry no text are left out, so a test can compare the whole list with
            // the texts it expects.
            if (!request.text.empty()) found.push_back(request.text);
        }
        return found;
    }
};

// Holds the online rounds a factory made, for the test to drive.
struct OnlineRounds {
    // One log for all rounds of this holder. The name given to a round appears in front of its
    // entries, as in "online:start".
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeRound>> made;  // under mutex
    // Has to be set before the round begins, because the factory reads it at the moment it makes a
    // fake.
    std::function<void(FakeRound&)> on_made;       // runs inside the factory

    NativeRecognitionFactory factory() {
        // Captures this object by pointer, so the holder must still exist whenever the factory is
        // called.
        return [this](NativeRecognitionEvents events) {
            auto round = std::make_shared<FakeRound>(u"online", std::move(events), log);
            // Runs before the fake is listed or returned, so its start action is in place before
            // the session can start it. It also runs outside the lock, which lets the callback
            // call first() without deadlock.
            if (on_made) on_made(*round);
            std::lock_guard lock(mutex);
            made.push_back(round);
            return std::shared_ptr<NativeRecognitionSession>(round);
        };
    }
    // Returns null until the factory has run, so callers either poll it or assert on the result.
    std::shared_ptr<FakeRound> first() {
        std::lock_guard lock(mutex);
        return made.empty() ? nullptr : made.front();
    }
};

// Settings with no model whose online rounds, once started, are ready and show "你好".
OfflineSettings online_only_saying_hello(OnlineRounds& online) {
    // The inner lambdas refer to the fake by reference. This holds because `made` keeps the fake
    // alive as long as the holder exists.
    online.on_made = [](FakeRound& round) {
        round.set_on_start([&round] {
            round.report_later([](const NativeRecognitionEvents& events) {
                events.on_ready();
                // The numbers are the confirmed length and the final flag: nothing confirmed yet,
                // and more text to come. The round therefore has something to show but still waits
                // for a final text after speech ends.
                events.on_text(u"你好", 0, false);
            });
        });
    };
    OfflineSettings settings;
    settings.online_factory = online.factory();
    return settings;
}

// No online factory is set, so recognition rests on the tone model alone.
OfflineSettings tone_settings() {
    OfflineSettings settings;
    settings.model_directory = Testing::kToneModelDir;
    return settings;
}

// Plays the file, ends the speech once it is played, and waits for the round to go.
void speak_and_finish(CaptureFixture& fixture,
                      const std::shared_ptr<OfflineSession::State::Round>& round) {
    const std::uint64_t id = round->id();
    // A failed ASSERT returns from this helper, not from the test that called it, and needs a
    // function returning void.
    ASSERT_TRUE(wait_until([&] { return fixture.probe->played(); }));
    // Speech ends once the recogniser showed a partial, as a speaker pauses.
    ASSERT_TRUE(fixture.wait_owner([&] { return !round->snapshot.shown_text.empty(); }));
    // The session is driven on the owner thread, hence the call through the loop. The id is taken
    // beforehand because it is also needed to wait for the removal.
    fixture.loop.run([&] { fixture.session().finish(id); });
    ASSERT_TRUE(fixture.wait_removed(id));
}

// The same speech in three capture formats must lead to the same text, which covers downmixing,
// float input and both whole and fractional resampling ratios.
TEST(OfflineEndToEnd, OfflineRoundsTurnEveryCaptureFormatIntoTheFinalText) {
    const std::string speech = Testing::tone_speech(kSpoken);
    struct Case {
        const char* name;
        // Initialised below as rate, channels and encoding first. Encoding 1 goes with the float
        // data and 0 with the 16-bit data.
        AudioFormat format;
        std::string pcm;
    };
    const Case cases[] = {
        {"48 kHz stereo float", {48000, 2, 1, 0}, as_48k_stereo_float(speech)},
        {"44.1 kHz mono s16", {44100, 1, 0, 0}, as_44k_mono(speech)},
        {"16 kHz mono s16", {16000, 1, 0, 0}, speech},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioScript script;
        script.format = c.format;
        script.pcm = c.pcm;
        // A new fixture for each case, so requests, snapshots and stops from an earlier format
        // cannot satisfy the checks.
        CaptureFixture fixture(script);
        const auto round = fixture.begin_round(tone_settings());
        ASSERT_TRUE(round);
        speak_and_finish(fixture, round);
        fixture.loop.run([&] {
            // Comparing the whole list also shows that partials stay in the snapshots: the editor
            // side gets exactly one request with text.
            EXPECT_EQ(fixture.texts(), std::vector<std::u16string>{u"你好世界。"});
            const std::vector<std::u16string> shown = fixture.shown(round->id());
            // At least one partial and the final text. The loop below leaves out the last entry,
            // since its added "。" is not part of the spoken text.
            ASSERT_GE(shown.size(), 2U);
            EXPECT_EQ(shown.back(), u"你好世界。");
            // Partials came first, each a beginning of the final text.
            for (std::size_t k = 0; k + 1 < shown.size(); ++k) {
                EXPECT_TRUE(std::u16string_view(u"你好世界").starts_with(shown[k]));
            }
            EXPECT_EQ(round->snapshot.message, u"");
            EXPECT_TRUE(round->snapshot.capture_started);
        });
        // One stop, with false: the capture ended without throwing away what it held. Retiring a
        // session gives true instead.
        EXPECT_EQ(fixture.probe->stops(), std::vector<bool>{false});
    }
}

// The online round gives up as soon as it starts, before it was ever ready, and the tone
// recogniser has to produce the text from the same capture.
TEST(OfflineEndToEnd, AutomaticRoundsFallBackWhenTheOnlineRoundIsUnavailable) {
    AudioScript script;
    script.format = {16000, 1, 0, 0};
    script.pcm = Testing::tone_speech(kSpoken);
    CaptureFixture fixture(script);
    OnlineRounds online;
    online.on_made = [](FakeRound& round) {
        round.set_on_start([&round] {
            round.report_later([&round](const NativeRecognitionEvents& events) {
                events.on_online_unavailable(u"在线语音连接不可用");
                round.end();
            });
        });
    };
    OfflineSettings settings = tone_settings();
    settings.online_factory = online.factory();
    settings.offline_fallback = true;
    const auto round = fixture.begin_round(std::move(settings));
    ASSERT_TRUE(round);
    speak_and_finish(fixture, round);
    fixture.loop.run([&] {
        EXPECT_EQ(fixture.texts().back(), u"你好世界。");
        EXPECT_EQ(round->snapshot.message, u"");
        bool offline_seen = false;
        for (const OfflineSnapshot& snapshot : fixture.loop.published) {
            // Searches everything published for the round instead of the latest snapshot, so it is
            // enough that the switch to offline was visible once.
            if (snapshot.id == round->id() && snapshot.offline) offline_seen = true;
        }
        EXPECT_TRUE(offline_seen);
    });
    ASSERT_TRUE(online.first());
    // The online round never became ready, so it must not have been handed any audio.
    EXPECT_EQ(online.first()->received(), "");
}

// The opposite outcome to the fallback: the online round becomes ready after all audio has been
// converted, and must receive it complete and in order.
TEST(OfflineEndToEnd, AutomaticRoundsHandTheBufferToAReadyOnlineRound) {
    AudioScript script;
    script.format = {16000, 1, 0, 0};
    script.pcm = Testing::tone_speech(kSpoken);
    CaptureFixture fixture(script);
    OnlineRounds online;
    OfflineSettings settings = tone_settings();
    settings.online_factory = online.factory();
    settings.offline_fallback = true;
    const auto round = fixture.begin_round(std::move(settings));
    ASSERT_TRUE(round);
    const std::uint64_t id = round->id();
    // Everything captured waits in the router until the online round is ready.
    ASSERT_TRUE(wait_until([&] {
        // The count is shared with the conversion side, so it is read under the round's mutex.
        // Comparing it with the script's size works because 16 kHz mono s16 is already the target
        // format and keeps its byte count.
        std::lock_guard lock(round->mutex);
        return round->converted_bytes == script.pcm.size();
    }));
    const std::shared_ptr<FakeRound> inner = online.first();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->received(), "");
    inner->report([](const NativeRecognitionEvents& events) { events.on_ready(); });
    // Checked without waiting, so the buffered audio has to be handed over within the on_ready
    // call itself.
    EXPECT_EQ(inner->received(), script.pcm);
    // The snapshot is updated on the owner thread, later than the callback, so this one has to be
    // waited for.
    ASSERT_TRUE(fixture.wait_owner([&] { return round->snapshot.ready; }));
    // A round with text waits for its final text once speech ends.
    inner->report([](const NativeRecognitionEvents& events) { events.on_text(u"你好", 0, false); });
    ASSERT_TRUE(fixture.wait_owner([&] { return round->snapshot.shown_text == u"你好"; }));
    fixture.loop.run([&] { fixture.session().finish(id); });
    // Finishing reaches the online round some time after finish() returns. Reporting the final
    // text before this entry appears would test a different order of events.
    const bool finished = wait_until([&] {
        const auto entries = inner->log_entries();
        return !entries.empty() && entries.back() == u"online:finish";
    });
    ASSERT_TRUE(finished);
    inner->report(
        [](const NativeRecognitionEvents& events) { events.on_final_text(u"你好世界", 42); });
    inner->end();
    ASSERT_TRUE(fixture.wait_removed(id));
    // The router cancels what it still holds when the round's session is released.
    EXPECT_EQ(inner->log_entries(),
              (std::vector<std::u16string>{u"online:start", u"online:append:#", u"online:finish",
                                           u"online:cancel"}));
    // Same bytes as before the finish: ending the speech neither repeats nor adds audio.
    EXPECT_EQ(inner->received(), script.pcm);
    fixture.loop.run([&] {
        EXPECT_EQ(fixture.texts().back(), u"你好世界。");
        EXPECT_FALSE(round->snapshot.offline);
    });
}

// With no model configured, the online round gets the audio in converted form, so its input can be
// compared sample by sample with the original speech.
TEST(OfflineEndToEnd, OnlineRoundsTakeTheConvertedAudioDirectly) {
    AudioScript script;
    script.format = {48000, 2, 1, 0};
    const std::string speech = Testing::tone_speech(kSpoken);
    script.pcm = as_48k_stereo_float(speech);
    CaptureFixture fixture(script);
    OnlineRounds online;
    OfflineSettings settings = online_only_saying_hello(online);
    const auto round = fixture.begin_round(std::move(settings));
    ASSERT_TRUE(round);
    const std::uint64_t id = round->id();
    ASSERT_TRUE(wait_until([&] { return fixture.probe->played(); }));
    // Finishing waits for this partial, since a round that shows text stays open for its final
    // one. Without it the round could end before the final text is reported.
    ASSERT_TRUE(fixture.wait_owner([&] { return round->snapshot.shown_text == u"你好"; }));
    fixture.loop.run([&] { fixture.session().finish(id); });
    const std::shared_ptr<FakeRound> inner = online.first();
    ASSERT_TRUE(inner);
    ASSERT_TRUE(wait_until([&] {
        const auto entries = inner->log_entries();
        return !entries.empty() && entries.back() == u"online:finish";
    }));
    // 48 kHz stereo float back to the 16 kHz samples it was made from, within rounding.
    const std::vector<std::int16_t> got = samples_of(inner->received());
    const std::vector<std::int16_t> want = samples_of(speech);
    // Three stereo frames must become exactly one sample, with nothing lost or added at the ends.
    // The check also keeps the loop below within `want`.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], want[k], 1) << k;
    // A final text can arrive through on_text too, with the flag set and all 4 characters
    // confirmed. The round adds the "。" itself.
    inner->report(
        [](const NativeRecognitionEvents& events) { events.on_text(u"你好世界", 4, true); });
    inner->end();
    ASSERT_TRUE(fixture.wait_removed(id));
    fixture.loop.run([&] {
        EXPECT_EQ(fixture.texts(), std::vector<std::u16string>{u"你好世界。"});
        const std::vector<std::u16string> shown = fixture.shown(id);
        ASSERT_GE(shown.size(), 2U);
        EXPECT_EQ(shown.front(), u"你好");
        EXPECT_EQ(shown.back(), u"你好世界。");
    });
}

// Turning the rewrite signal on and off must change rewrite_pending and nothing that says the
// round has text.
TEST(OfflineEndToEnd, AnOnlineRoundsRewriteSignalIsNotTakenForText) {
    AudioScript script;
    script.format = {16000, 1, 0, 0};
    script.pcm = Testing::tone_speech(kSpoken);
    CaptureFixture fixture(script);
    OnlineRounds online;
    OfflineSettings settings = online_only_saying_hello(online);
    const auto round = fixture.begin_round(std::move(settings));
    ASSERT_TRUE(round);
    const std::uint64_t id = round->id();
    ASSERT_TRUE(fixture.wait_owner([&] { return round->snapshot.shown_text == u"你好"; }));
    const std::shared_ptr<FakeRound> inner = online.first();
    ASSERT_TRUE(inner);
    inner->report([](const NativeRecognitionEvents& events) { events.on_rewrite_pending(true); });
    ASSERT_TRUE(fixture.wait_owner([&] { return round->snapshot.rewrite_pending; }));
    // The partial "你好" is already on show here, yet has_text is still expected to be false while
    // the rewrite is pending.
    fixture.loop.run([&] { EXPECT_FALSE(round->snapshot.has_text); });
    inner->report([](const NativeRecognitionEvents& events) { events.on_rewrite_pending(false); });
    // Waits for the signal to be cleared on the owner thread, so that the finish below does not
    // meet a rewrite still marked as pending.
    ASSERT_TRUE(fixture.wait_owner([&] { return !round->snapshot.rewrite_pending; }));
    fixture.loop.run([&] { fixture.session().finish(id); });
    inner->report(
        [](const NativeRecognitionEvents& events) { events.on_text(u"你好世界", 4, true); });
    inner->end();
    ASSERT_TRUE(fixture.wait_removed(id));
}

// Each row causes one failure and checks the message and code the round ends with. Depending on
// the row, the cause is a refused start, a marker or overflow while capturing, a format the
// converter does not take, or an online text that is too long.
TEST(OfflineEndToEnd, CaptureFailuresReachTheRoundAsTheirMessage) {
    const auto marker = [](std::uint32_t kind, std::int32_t code) {
        return CaptureMarker{1, 1, kind, code};
    };
    // Describes a source whose start fails. The reason comes from the markers or, when there are
    // none, from the overflow value, as in the -EBUSY row.
    const auto refusing = [](std::vector<CaptureMarker> markers, std::int32_t overflow) {
        AudioScript script;
        script.start_fails = true;
        script.markers = std::move(markers);
        script.overflow = overflow;
        return script;
    };
    const auto playing = [](AudioFormat format, std::size_t bytes) {
        AudioScript script;
        script.format = format;
        script.pcm = std::string(bytes, '\0');
        // 1048576 frames, more than any of these scripts holds.
        script.chunk_frames = 1 << 20;  // everything at once: one block
        return script;
    };
    struct Case {
        const char* name;
        AudioScript script;
        std::string microphone;
        std::u16string online_text;  // reported by the online round once it starts
        std::u16string want_message;
        std::int32_t want_code;
    };
    AudioScript two_markers = playing({16000, 1, 0, 0}, 3200);
    // The first marker has code 0 and is passed over, so the first one with an error, -EACCES,
    // decides the message. Neither the later -ENODEV nor the overflow may replace it.
    two_markers.markers = {marker(5, 0), marker(5, -EACCES), marker(2, -ENODEV)};
    two_markers.overflow = -75;
    AudioScript overflow_only = playing({16000, 1, 0, 0}, 3200);
    overflow_only.overflow = -75;
    // The same -ENODEV gives different messages depending on the microphone: with none chosen the
    // user is told to connect one, with "usb-mic" to check it. In the partial frame row a stereo
    // s16 frame is 4 bytes, so 4 * 441 + 2 is 441 frames and half of another.
    const Case cases[] = {
        {"EACCES at start", refusing({marker(5, -EACCES)}, 0), "", u"",
         u"请在系统设置中开启麦克风权限", -EACCES},
        {"ENODEV at start", refusing({marker(5, -ENODEV)}, 0), "", u"",
         u"未检测到麦克风，请连接后重试", -ENODEV},
        {"ENODEV at start with a chosen microphone", refusing({marker(5, -ENODEV)}, 0), "usb-mic",
         u"", u"麦克风不可用，请检查连接或声音设置", -ENODEV},
        {"ENOENT at start", refusing({marker(5, -ENOENT)}, 0), "", u"", u"录音失败，请检查麦克风",
         -ENOENT},
        {"a refused start reported as its status", refusing({}, -EBUSY), "", u"",
         u"麦克风不可用，请检查连接或声音设置", -EBUSY},
        {"a refused start without a reason", refusing({}, 0), "", u"", u"录音失败，请检查麦克风",
         0},
        {"two markers in one pass report the first and hide the overflow", two_markers, "", u"",
         u"请在系统设置中开启麦克风权限", -EACCES},
        {"an overflow while capturing", overflow_only, "", u"", u"录音失败，请检查麦克风", -75},
        {"22050 Hz", playing({22050, 1, 0, 0}, 4410), "", u"", u"原生离线识别启动失败", 0},
        {"three channels", playing({16000, 3, 0, 0}, 6000), "", u"", u"原生离线识别启动失败", 0},
        {"encoding 2", playing({16000, 1, 2, 0}, 4000), "", u"", u"原生离线识别启动失败", 0},
        {"a partial frame at 44.1 kHz", playing({44100, 2, 0, 0}, 4 * 441 + 2), "", u"",
         u"音频格式转换失败", 0},
        {"a text past the protocol budget", playing({16000, 1, 0, 0}, 3200), "",
         std::u16string(131073, u'字'), u"识别文字超过输入协议预算", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFixture fixture(c.script);
        OnlineRounds online;
        // Rows without an online text leave the fake silent, so the failure they see can only come
        // from the capture side.
        if (!c.online_text.empty()) {
            online.on_made = [text = c.online_text](FakeRound& round) {
                round.set_on_start([&round, text] {
                    round.report_later([text](const NativeRecognitionEvents& events) {
                        events.on_text(text, 0, false);
                    });
                });
            };
        }
        OfflineSettings settings;
        settings.online_factory = online.factory();
        settings.microphone_id = c.microphone;
        const auto round = fixture.begin_round(std::move(settings));
        ASSERT_TRUE(round);
        // Usable as the end condition because no row expects an empty message.
        ASSERT_TRUE(fixture.wait_owner([&] { return !round->snapshot.message.empty(); }));
        fixture.loop.run([&] {
            EXPECT_EQ(round->snapshot.message, c.want_message);
            EXPECT_EQ(round->snapshot.code, c.want_code);
        });
        // The text is reported on the fake's own time, so the report is waited for before this
        // pass destroys its objects.
        if (!c.online_text.empty()) online.first()->wait_reported();
        ASSERT_TRUE(fixture.wait_removed(round->id()));
        // The chosen microphone reaches the source unchanged, and so does an empty choice.
        EXPECT_EQ(fixture.probe->device(), c.microphone);
    }
}

// Threads of this process bearing `name`.
int threads_named(const std::string& name) {
    int found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++found;
    }
    return found;
}

// A session retired while a round captures: the microphone stopped with what it holds
// thrown away, the conversion worker joined, the recognition session cancelled.
TEST(OfflineEndToEnd, RetiringTheSessionWhileARoundCapturesStopsItsCaptureAtOnce) {
    AudioScript script;
    script.format = {48000, 2, 1, 0};
    script.pcm = as_48k_stereo_float(Testing::tone_speech(kSpoken));
    CaptureFixture fixture(script);
    OnlineRounds online;
    online.on_made = [](FakeRound& round) {
        round.set_on_start([&round] {
            round.report_later([](const NativeRecognitionEvents& events) { events.on_ready(); });
        });
    };
    OfflineSettings settings;
    settings.online_factory = online.factory();
    const auto round = fixture.begin_round(std::move(settings));
    ASSERT_TRUE(round);
    ASSERT_TRUE(wait_until([&] { return fixture.probe->played(); }));
    // Converted and handed on: the capture runs, its worker with it.
    ASSERT_TRUE(wait_until([&] {
        const auto inner = online.first();
        // The fake may not exist yet, hence the null check. The size is that of the 16 kHz speech,
        // not of the script, since the online round receives converted audio.
        return inner && inner->received().size() == Testing::tone_speech(kSpoken).size();
    }));
    fixture.loop.run([&] { EXPECT_TRUE(round->snapshot.capture_started); });
    EXPECT_EQ(threads_named("tl-asr-pcm"), 1);
    // No stop has happened so far, so the one found after destroy() must come from retiring the
    // session.
    EXPECT_TRUE(fixture.probe->stops().empty());

    // The checks below do not wait, so destroy() must return only after the capture has stopped
    // and its worker has been joined. The test's own pointer keeps the round readable afterwards.
    fixture.destroy();
    EXPECT_EQ(fixture.probe->stops(), std::vector<bool>{true});
    EXPECT_EQ(threads_named("tl-asr-pcm"), 0);
    EXPECT_EQ(round->pcm_worker, nullptr);
    EXPECT_EQ(round->source, nullptr);
    {
        std::lock_guard lock(round->mutex);
        EXPECT_TRUE(round->capture_ended);
    }
    const auto entries = online.first()->log_entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), u"online:cancel");
    // A retired round is cancelled and never finished, so no final text is asked for.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), u"online:finish"), 0);
}

// Covers which of several texts wins while none has been collected: a final one is kept against
// later partials, otherwise the newest replaces the older. It also covers the length limit and the
// confirmed length.
TEST(OfflineEndToEnd, TheMailboxKeepsAPendingFinalTextAndTheProtocolBudget) {
    struct Text {
        std::u16string text;
        std::uint64_t confirmed;
        bool final_text;
    };
    struct Case {
        const char* name;
        std::vector<Text> texts;
        std::size_t want_length;  // of the pending text
        std::uint64_t want_confirmed;
        bool want_final;
        bool want_failed;
    };
    // Each "字" is a single UTF-16 unit, so the character count equals the unit count. The two
    // strings sit on either side of the limit: 131072 is accepted, one more is refused.
    const std::u16string most(131072, u'字');
    const std::u16string over(131073, u'字');
    const Case cases[] = {
        {"131072 units are stored", {{most, 5, false}}, 131072, 5, false, false},
        {"131073 units fail the round and store nothing", {{over, 0, true}}, 0, 0, false, true},
        {"a partial after a pending final is dropped",
         {{u"你好世界", 4, true}, {u"你好", 0, false}},
         4,
         4,
         true,
         false},
        {"a final replaces a pending partial",
         {{u"你", 0, false}, {u"你好", 2, true}},
         2,
         2,
         true,
         false},
        {"a later partial replaces a partial",
         {{u"你", 0, false}, {u"你好", 1, false}},
         2,
         1,
         false,
         false},
        {"the confirmed length stays within the text", {{u"你好", 9, false}}, 2, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundFixture fixture;
        // A round of its own, unlisted: its mailbox alone, no interaction with the editor.
        const auto round = std::make_shared<OfflineSession::State::Round>();
        round->snapshot.id = 77;
        // One owner task: the mailbox is read before any apply_reports can take it.
        fixture.loop.run([&] {
            for (const Text& text : c.texts) {
                // Stored in the order of the row, since the outcome depends on it. In the last row
                // 9 confirmed units are cut to 2, the length of "你好".
                fixture.state->store_text(round, text.text, text.confirmed, text.final_text,
                                          std::nullopt);
            }
            std::lock_guard lock(round->mutex);
            EXPECT_EQ(round->result_pending, c.want_length > 0);
            // The length is enough to tell which text was kept, because texts that compete within
            // a row differ in length.
            EXPECT_EQ(round->pending_text.size(), c.want_length);
            EXPECT_EQ(round->pending_confirmed, c.want_confirmed);
            // The oversized text is offered as final, so a false here shows that its flag was not
            // stored either.
            EXPECT_EQ(round->pending_final, c.want_final);
            EXPECT_EQ(round->failed.load(), c.want_failed);
            if (c.want_failed) {
                EXPECT_EQ(round->error_text, u"识别文字超过输入协议预算");
            }
        });
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr::OfflineTesting
