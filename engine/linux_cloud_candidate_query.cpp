#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "common/ini_document.h"
#include "common/native_config_path.h"
#include "common/thread_signal_stack.h"
#include "engine/cloud_candidate_query.h"
#include "engine/cloud_device_identifier.h"
#include "engine/cloud_query_settings.h"
#include "platform/cloudloader/tesselink_loader.h"

namespace Tesselink::Linux {
namespace {

// Library files looked for beside the executable, in this order.
constexpr const char* kLibraryNames[] = {"libtesselink_x64.so", "libtesselink_arm64.so",
                                         "libtesselink.so"};
constexpr std::int32_t kServiceConstant = 1;
constexpr std::int32_t kMaxAddresses = 3;
constexpr std::size_t kExePathBuffer = 4096;

std::optional<std::filesystem::path> executable_directory() {
    char buffer[kExePathBuffer];
    const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (size < 1 || static_cast<std::size_t>(size) >= sizeof buffer) return std::nullopt;
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(size))).parent_path();
}

std::int32_t request_kind(const std::string& mode) {
    if (mode == "shuangpin") return 4;
    if (mode == "xiaohe") return 8;
    return 2;
}

// The loader and the objects it made, set up once.
struct CloudSdk {
    TesselinkLoader loader;
    IKxHttpClient* http = nullptr;
    ICloudConvert* convert = nullptr;
    bool available = false;

    explicit CloudSdk(const CloudQuerySettings& settings) {
        if (const auto directory = executable_directory()) {
            for (const char* name : kLibraryNames) {
                std::error_code error;
                const auto path = *directory / name;
                if (!std::filesystem::is_regular_file(path, error)) continue;
                if (loader.load(path.string())) break;
            }
        }
        if (!loader.isLoaded() && !loader.load("")) return;
        loader.configure(KXConfig{});
        http = loader.createHttpClient();

        CloudClientConfig config;
        config.url = settings.url;
        config.first_bytes = settings.request_key;
        config.second_bytes = settings.device_key;
        config.identifier.assign(settings.client_id.begin(), settings.client_id.end());
        config.first_number = settings.timeout_ms;
        config.second_number = kMaxAddresses;
        const bool ready = http != nullptr && http->init(config);
        std::fill(config.first_bytes.begin(), config.first_bytes.end(), 0);
        std::fill(config.second_bytes.begin(), config.second_bytes.end(), 0);
        if (!ready) return;

        convert = loader.createCloudConvert();
        if (convert == nullptr) return;
        available = convert->init(http, cloud_device_identifier());
    }

    ~CloudSdk() {
        if (convert != nullptr) loader.destroyCloudConvert(convert);
        if (http != nullptr) loader.destroyHttpClient(http);
    }
    CloudSdk(const CloudSdk&) = delete;
    CloudSdk& operator=(const CloudSdk&) = delete;
};

class LinuxCloudCandidateQuery final : public ICloudCandidateQuery {
public:
    // The callbacks of one query; the thread holds them only weakly, so dropping
    // the query's share cancels delivery.
    struct Pending {
        PhrasesCallback on_phrases;
        ErrorCallback on_error;
    };

    explicit LinuxCloudCandidateQuery(std::shared_ptr<CloudSdk> sdk)
        : sdk_(std::move(sdk)), worker_(std::make_shared<Worker>()) {}

    ~LinuxCloudCandidateQuery() override {
        pending_.reset();
        {
            std::lock_guard lock(worker_->mutex);
            worker_->stopping = true;
            worker_->waiting.reset();
        }
        worker_->changed.notify_all();
        if (thread_.joinable()) {
            // The conversion may be waiting on the network: end it now.
            if (sdk_->convert != nullptr) sdk_->convert->abort();
            thread_.join();
        }
    }
    LinuxCloudCandidateQuery(const LinuxCloudCandidateQuery&) = delete;
    LinuxCloudCandidateQuery& operator=(const LinuxCloudCandidateQuery&) = delete;

    bool available() override { return sdk_->available; }

    void request(const std::string& text, const CloudCandidateQueryOptions& options,
                 PhrasesCallback on_phrases, ErrorCallback on_error) override {
        pending_.reset();
        if (!sdk_->available || text.empty()) {
            if (on_error) on_error(kCloudUnavailable);
            return;
        }
        CloudRequest request;
        request.id = ++request_counter_;
        request.text = text;
        request.client = options.client_tag;
        request.kind = request_kind(options.mode);
        request.service = kServiceConstant;
        request.traditional = options.traditional;
        request.pinyin_correction = options.pinyin_correction;
        request.count = options.count;
        request.first_candidate = options.first_candidate;
        request.scheme_variant = options.scheme_variant;
        request.caret = options.caret;

        auto pending =
            std::make_shared<Pending>(Pending{std::move(on_phrases), std::move(on_error)});
        try {
            if (!thread_.joinable()) {
                thread_ = Linux::start_thread(
                    "tl-cloud", [worker = worker_, sdk = sdk_] { run(*worker, *sdk); });
            }
        } catch (...) {
            if (pending->on_error) pending->on_error(kCloudUnavailable);
            return;
        }
        pending_ = pending;
        {
            std::lock_guard lock(worker_->mutex);
            // A request still waiting is superseded: only the newest one goes out.
            worker_->waiting = Job{std::move(request), pending};
        }
        worker_->changed.notify_all();
    }

    void cancel() override {
        pending_.reset();
        std::lock_guard lock(worker_->mutex);
        worker_->waiting.reset();
    }

private:
    struct Job {
        CloudRequest request;
        std::weak_ptr<Pending> pending;
    };
    // Shared by the loop thread and the query thread.
    struct Worker {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Job> waiting;
        bool stopping = false;
    };

    // The query thread: one conversion at a time, the newest waiting job next.
    static void run(Worker& worker, CloudSdk& sdk) {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(worker.mutex);
                worker.changed.wait(lock, [&] { return worker.stopping || worker.waiting; });
                if (worker.stopping) return;
                job = std::move(*worker.waiting);
                worker.waiting.reset();
            }
            try {
                deliver(job, sdk.convert->convert(job.request));
            } catch (...) {
                // A callback that throws loses its answer, never the thread.
            }
        }
    }

    static void deliver(const Job& job, CloudResponse response) {
        const std::shared_ptr<Pending> pending = job.pending.lock();
        if (!pending) return;
        if (response.status != kCloudOk) {
            if (pending->on_error) pending->on_error(std::to_string(response.status));
            return;
        }
        std::vector<CloudCandidatePhrase> phrases;
        phrases.reserve(response.items.size());
        for (auto& item : response.items) {
            phrases.push_back({std::move(item.item2), std::move(item.item1), std::move(item.item3),
                               item.value0, item.value1});
        }
        if (pending->on_phrases) pending->on_phrases(phrases);
    }

    // Loop thread only.
    std::shared_ptr<CloudSdk> sdk_;
    std::shared_ptr<Pending> pending_;
    std::int32_t request_counter_ = 0;
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ICloudCandidateQuery> make_cloud_candidate_query(const std::string& config_path) {
    try {
        CloudQuerySettings settings;
        if (!config_path.empty()) {
            const Storage::Unix::IniSnapshot preferences(config_path, true,
                                                         Storage::IniUtf8Mode::replace);
            settings = read_cloud_query_settings(preferences);
        }
        auto query =
            std::make_unique<LinuxCloudCandidateQuery>(std::make_shared<CloudSdk>(settings));
        std::fill(settings.request_key.begin(), settings.request_key.end(), 0);
        std::fill(settings.device_key.begin(), settings.device_key.end(), 0);
        return query;
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<ICloudCandidateQuery> make_cloud_candidate_query() {
    return make_cloud_candidate_query(native_config_path());
}

}  // namespace Tesselink::Linux
