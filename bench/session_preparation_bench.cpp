// Session preparation: one snapshot capture of typical files, and of 1 MiB skill
// catalogs beside an 8 MiB cloud hotword cache, each beside the bounded stable reads
// alone (FileCapture) of the same files in the same run; goals < 20 ms and < 300 ms.
// The voice context reference text of six 4,096-unit fragments; goal < 20 ms.
// The typical capture through the preparation front as well: on its worker, resolved
// and composed on the owner loop (goal < 20 ms); beside the capture alone, the
// difference is the worker's share (two hand-overs, the publication checks, the
// resolution).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_capture.h"
#include "common/json_values.h"
#include "common/native_config_path.h"
#include "common/sha256.h"
#include "speech/preparation/cloud_hotwords.h"
#include "speech/preparation/default_native_session_preparation.h"
#include "speech/preparation/native_session_preparation.h"
#include "speech/preparation/native_voice_context.h"
#include "speech/preparation/speech_account.h"
#include "speech/preparation/speech_client_metadata.h"
#include "speech/preparation/speech_skills.h"

namespace {

namespace fs = std::filesystem;
using namespace Tesselink::Linux::Asr;

// Times the preparation of a speech session against the parts it is made of. Tree writes a small
// or a large set of input files into a temporary directory, and the capture and plain read loops
// each build one before their timed iterations begin. The large-cache benchmarks leave the disk
// out and work on the text of cache_of() in memory, each timing one step. The last benchmark goes
// through the asynchronous front, whose worker hands its results back through OwnerLoop to the
// benchmark's thread.
constexpr std::string_view kPublicKey =
    "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";

// Returns constants, so looking up the device adds nothing to the measured captures.
class FixedMetadata final : public Tesselink::Asr::SpeechClientMetadataSource {
public:
    [[nodiscard]] Tesselink::Asr::SpeechClientMetadata device_metadata() const override {
        return {"5.0.0.8194", "TesselinkASR", R"({"os":"Linux"})"};
    }
};

// The inner block closes the stream, and so flushes it, before the mode is set. The chmod makes
// the mode exact whatever the umask is.
void write_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

// A catalog of `items` skills with long examples, padded with white space to `bytes`.
std::string catalog_of(std::size_t bytes, bool valid) {
    // The size counts UTF-8 bytes. The phrase has 19 characters of 3 bytes, 57 in all, so 69
    // copies are appended and the example ends at 3,933 bytes. Each item holds it twice, which
    // puts 120 items a little under 1 MiB before padding.
    std::string example;
    while (example.size() < 3900) example += "今天下午三点在会议室讨论语音输入方案，";
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 120; ++i) {
        items.push_back(
            {{"id", "skill-" + std::to_string(i)},
             {"title", "技能标题"},
             {"description", "把口述内容整理成清楚的文字。"},
             {"original", example},
             {"default_enabled", true},
             {"available", true},
             {"tags", nlohmann::json::array({"标签", "整理"})},
             {"icon", "skill_memo.svg"},
             {"color", "#18C69B"},
             {"result", nlohmann::json::array({nlohmann::json::array({"摘要", example})})}});
    }
    // Only the schema version tells a valid catalog from the other; items and size stay the same,
    // so both cost the same to read.
    std::string text = nlohmann::json{{"schema_version", valid ? 1 : 2}, {"items", items}}.dump();
    // JSON allows white space after the document, so the padding leaves it parseable. A text
    // already longer than `bytes` is returned uncut.
    if (text.size() < bytes) text.append(bytes - text.size(), ' ');
    return text;
}

// A cloud hotwords cache of about `bytes` bytes: entries of 20 words each.
std::string cache_of(std::size_t bytes) {
    nlohmann::json data = nlohmann::json::array();
    std::size_t size = 0;
    // Stops after the first entry that brings the count to `bytes`, so it overshoots by less than
    // one entry. For 4000 that is 15 entries: 14 count 3,870 bytes, the fifteenth makes 4,155.
    for (int i = 0; size < bytes; ++i) {
        nlohmann::json words = nlohmann::json::array();
        // Numbered through the whole cache so that no word repeats: entry 2 holds the words 40 to
        // 59.
        for (int w = 0; w < 20; ++w) words.push_back("热词" + std::to_string(i * 20 + w));
        nlohmann::json entry = {
            {"appName", "app-" + std::to_string(i)}, {"type", "t"}, {"hotwords", words}};
        // The extra 1 stands for the comma between entries.
        size += entry.dump().size() + 1;
        data.push_back(std::move(entry));
    }
    return nlohmann::json{{"catalog", {{"err_code", 0}, {"data", data}}}}.dump();
}

// Owns the directory under `root` for one benchmark run. `paths` is what the capture is given,
// `files` the list that the plain read loop goes through; a file added for one belongs in the
// other too, or the two times no longer compare.
struct Tree {
    fs::path root;
    NativePreparationPaths paths;
    std::vector<fs::path> files;
    std::shared_ptr<FixedMetadata> metadata = std::make_shared<FixedMetadata>();

    explicit Tree(bool large) {
        char pattern[] = "/tmp/tesselink-preparation-bench-XXXXXX";
        // mkdtemp writes the final name into `pattern`, which is why that is an array and not a
        // pointer to a literal.
        if (::mkdtemp(pattern) == nullptr) std::abort();
        root = pattern;
        // Comes before the cache name is worked out below, so that the name and the later captures
        // see the same hosts.
        Tesselink::Linux::set_speech_service_hosts_for_testing(
            Tesselink::Linux::SpeechServiceHosts{"asr.example.test", ""});
        const fs::path config = root / "config";
        // Filled by position, so the order must follow the fields of NativePreparationPaths.
        // Nothing is written under the model directory.
        paths = {config / "TesselinkSettings.ini", root / "bin", root / "cache",
                 root / "models" / "sensevoice", root / "service.json"};
        std::string preferences =
            "[Speech]\nLanguage=0\nNonVoiceContextEnabled=true\n[SpeechHotwords]\n";
        // Each group is one line whose value is a quoted JSON object with its inner quotes
        // escaped, as in Groups\team-0="{\"id\": \"team-0\", ...}".
        for (int i = 0; i < 8; ++i) {
            preferences += "Groups\\team-" + std::to_string(i) + "=\"{\\\"id\\\": \\\"team-" +
                           std::to_string(i) +
                           "\\\", \\\"name\\\": \\\"T\\\", \\\"enabled\\\": true, \\\"scope\\\": "
                           "\\\"global\\\", \\\"words\\\": [\\\"词一\\\", \\\"词二\\\", "
                           "\\\"Kubernetes\\\"]}\"\n";
        }
        preferences += "[SpeechSkills]\nMasterEnabled=true\nAllowedApplications=code, mail\n";
        write_file(paths.preferences_file, preferences);
        write_file(config / "account_session.json",
                   R"({"version": 1, "profile": {"zid": "42"}, "cookieZ": "zz", "cookieT": "tt"})",
                   0600);
        write_file(config / "account_hotwords.ini", "[General]\nshown=1\n");
        write_file(paths.service_configuration, R"({"allow_session_hotwords": true})");
        write_file(paths.executable_directory / "data" / "rsa_public_key.pem", kPublicKey);
        // The name is a key over the endpoint, the product id and the public key. It must be made
        // from the same kPublicKey text that is written to the key file above, or a name derived
        // from that file would not match.
        const std::string cache_name =
            Tesselink::Asr::preparation_key(
                cloud_hotword_endpoint(), Tesselink::Asr::kSpeechProductId, kPublicKey,
                [](std::string_view b) { return Tesselink::Linux::sha256_hex(b); }) +
            ".json";
        files = {paths.preferences_file, config / "account_session.json",
                 config / "speech_skills.json"};
        if (large) {
            write_file(config / "speech_skills.json", catalog_of(1048576, false));
            write_file(paths.executable_directory / "Tesselink" / "config" / "speech_skills.json",
                       catalog_of(1048576, true));
            // 8,000,000 and not 8 MiB: the cache overshoots its target slightly and must stay
            // under the 8,388,608 bytes that the plain read loop passes as its limit.
            write_file(paths.hotword_cache_directory / cache_name, cache_of(8000000));
            // Listed only here, because the small tree has no such file.
            files.push_back(paths.executable_directory / "Tesselink" / "config" /
                            "speech_skills.json");
        } else {
            write_file(config / "speech_skills.json",
                       Tesselink::Asr::builtin_speech_skill_catalog());
            write_file(paths.hotword_cache_directory / cache_name, cache_of(4000));
        }
        // The model's config.json is never created, so its read measures a missing file.
        files.insert(files.end(), {config / "account_hotwords.ini", paths.service_configuration,
                                   paths.executable_directory / "data" / "rsa_public_key.pem",
                                   paths.hotword_cache_directory / cache_name,
                                   paths.default_model_directory / "config.json"});
    }
    ~Tree() {
        // The overload with an error code does not throw on a failed removal, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void capture_loop(benchmark::State& state, bool large) {
    Tree tree(large);
    // Takes the metadata as a raw pointer. `tree` is declared first and so outlives the
    // preparation that uses it.
    NativeSessionPreparation preparation(tree.paths, tree.metadata.get());
    for (auto _ : state) {
        NativePreparationCapture capture = preparation.capture();
        if (!capture.snapshot) state.SkipWithError(capture.error.c_str());
        benchmark::DoNotOptimize(capture);
    }
}

void file_capture_loop(benchmark::State& state, bool large) {
    Tree tree(large);
    for (auto _ : state) {
        // One iteration reads the whole list, so its time stands directly against one capture of
        // the same tree.
        for (const fs::path& file : tree.files) {
            auto read = Tesselink::Linux::FileCapture::capture(file, 8388608, false);
            benchmark::DoNotOptimize(read);
        }
    }
}

void BM_PreparationCaptureTypical(benchmark::State& state) {
    capture_loop(state, false);
}
BENCHMARK(BM_PreparationCaptureTypical)->Unit(benchmark::kMillisecond);
void BM_PreparationFileCaptureTypical(benchmark::State& state) {
    file_capture_loop(state, false);
}
BENCHMARK(BM_PreparationFileCaptureTypical)->Unit(benchmark::kMillisecond);
void BM_PreparationCaptureLarge(benchmark::State& state) {
    capture_loop(state, true);
}
BENCHMARK(BM_PreparationCaptureLarge)->Unit(benchmark::kMillisecond);
void BM_PreparationFileCaptureLarge(benchmark::State& state) {
    file_capture_loop(state, true);
}
BENCHMARK(BM_PreparationFileCaptureLarge)->Unit(benchmark::kMillisecond);

// What the large capture spends on its biggest file: the JSON parse alone of the
// 8 MiB cache, and the cloud hotwords reader (parse and read) of its catalog member.
void BM_PreparationLargeCacheJsonOnly(benchmark::State& state) {
    const std::string text = cache_of(8000000);
    for (auto _ : state) {
        auto value = Tesselink::Asr::JsonValues::parse_object_utf8(text, false);
        if (!value) state.SkipWithError("cache refused");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PreparationLargeCacheJsonOnly)->Unit(benchmark::kMillisecond);

void BM_PreparationLargeCacheReplyOnly(benchmark::State& state) {
    // The cache file wraps the reply in a "catalog" member. It is unwrapped and written out again
    // before timing, so the loop sees only the reply text.
    const std::string text = nlohmann::json::parse(cache_of(8000000))["catalog"].dump();
    for (auto _ : state) {
        auto reply =
            Tesselink::Asr::parse_cloud_hotword_reply(text.size(), text.data(), 200, false);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_PreparationLargeCacheReplyOnly)->Unit(benchmark::kMillisecond);

// The capture writes the parsed cache's catalog member once, to hold it to the
// written size the reply reader would have read.
void BM_PreparationLargeCacheWriteOnly(benchmark::State& state) {
    const auto document = Tesselink::Asr::JsonValues::parse_object_utf8(cache_of(8000000), false);
    if (!document) std::abort();
    // A reference, not a copy, so `document` has to live as long as the loop.
    const nlohmann::json& catalog = Tesselink::Asr::member_or_null(*document, "catalog");
    // The first limit is 16,777,232, about twice the size of this catalog, and the second is the
    // largest value there is, so neither should stop the writing.
    const Tesselink::Asr::JsonValues::SerializeLimits limits{
        2 * 8388608 + 16, std::numeric_limits<std::uint64_t>::max(),
        Tesselink::Asr::JsonValues::kMaxNesting};
    for (auto _ : state) {
        auto text = Tesselink::Asr::JsonValues::serialize(catalog, limits);
        if (!text) state.SkipWithError("catalog not written");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PreparationLargeCacheWriteOnly)->Unit(benchmark::kMillisecond);

void BM_VoiceContextSixFragments(benchmark::State& state) {
    const std::string piece = "前文里的一句话，";  // 8 units
    std::string text;
    // 512 pieces of 8 units make 4,096 units, which are 12,288 bytes in UTF-8; the six fragments
    // together carry 73,728 bytes of text.
    for (int i = 0; i < 512; ++i) text += piece;  // 4,096 units
    nlohmann::json fragments = nlohmann::json::array();
    for (const char* source : {"previous_voice_message", "non_voice_before", "voice_draft_before",
                               "voice_draft_after", "non_voice_after"}) {
        fragments.push_back({{"source", source}, {"text", text}, {"valid_for_ms", 1000}});
    }
    // "voice_draft" cannot stand beside its two sides, so the sixth fragment has a
    // source the reference text passes over.
    fragments.push_back({{"source", "clipboard"}, {"text", text}});
    const nlohmann::json plain = {{"target_valid", true},
                                  {"context_kind", "voice"},
                                  {"has_selection", false},
                                  {"status", "available"},
                                  {"fragments", fragments}};
    // Written out and parsed again to get the document type that the JsonValues parser returns;
    // this is done once, outside the timing.
    const auto document = Tesselink::Asr::JsonValues::parse_object_utf8(plain.dump(), false);
    if (!document) std::abort();
    for (auto _ : state) {
        std::string message = native_voice_context_json(*document, 0, true);
        if (message.empty()) state.SkipWithError("no voice context");
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_VoiceContextSixFragments)->Unit(benchmark::kMillisecond);

// The owner loop: the benchmark's thread runs what the worker posts.
class OwnerLoop {
public:
    // Called from the front's worker while the benchmark's thread may be waiting. The lock is
    // released before the notify, so the woken thread does not run straight into a held mutex. The
    // queue has no bound and no post is refused.
    bool post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
        return true;
    }
    // `done` is a plain bool and must be set by a task run here, on this same thread. Set from
    // another thread it would be a data race, and the wait below would not wake for it. Tasks
    // still queued when it turns true stay for the next call.
    void run_until(const bool& done) {
        while (!done) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers a task posted before the wait began as well as a spurious
                // wake-up.
                ready_.wait(lock, [this] { return !tasks_.empty(); });
                // Moved out so that the task runs after the lock is gone; a task that posts again
                // would otherwise deadlock on the mutex.
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

void BM_PreparationFrontCaptureTypical(benchmark::State& state) {
    Tree home(false);
    // Declared before `front`, so the front is destroyed first, while the loop its callback refers
    // to still exists.
    OwnerLoop loop;
    DefaultNativeSessionPreparation::Callbacks callbacks;
    callbacks.post = [&loop](std::function<void()> task) { return loop.post(std::move(task)); };
    DefaultNativeSessionPreparation front(home.paths, home.metadata, std::move(callbacks));
    for (auto _ : state) {
        // The callback holds `done` and `error` by reference. Both last long enough because the
        // iteration goes on only after run_until() has seen `done`.
        bool done = false;
        std::string error;
        const bool queued = front.capture([&](NativeSpeechPreparationResult result) {
            if (!result.session) error = result.error;
            benchmark::DoNotOptimize(result);
            done = true;
        });
        // Leaves before run_until(), which returns only once the callback has run and could
        // otherwise wait for good.
        if (!queued) {
            state.SkipWithError("capture refused");
            break;
        }
        loop.run_until(done);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_PreparationFrontCaptureTypical)->Unit(benchmark::kMillisecond);

}  // namespace
