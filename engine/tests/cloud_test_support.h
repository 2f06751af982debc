#pragma once

// What the cloud tests share: a private preferences file naming the service, and
// a record of the callbacks and wakes that arrive from the query's thread.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cloud_candidate.h"

namespace Tesselink::input_engine::testing {

inline constexpr auto kPatience = std::chrono::seconds(20);

class CloudConfigDir {
public:
    CloudConfigDir() {
        char pattern[] = "/tmp/tl-cloud-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~CloudConfigDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    // Writes the preferences file with `cloud_lines` in its [Cloud] group and
    // returns its path.
    std::string write(const std::string& cloud_lines) const {
        const std::string file = path_ + "/Tesselink-config.ini";
        std::ofstream(file) << "[Base]\nEnableCloud=true\n\n[Cloud]\n" << cloud_lines;
        return file;
    }
    std::string service(const std::string& url, int timeout_ms = 5000) const {
        return write("ServiceUrl=" + url + "\nTimeoutMs=" + std::to_string(timeout_ms) + "\n");
    }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Every outcome of a query, in arrival order, from any thread.
class CloudOutcomes {
public:
    struct Outcome {
        std::string tag;  // which request it answers
        bool ok = false;
        std::vector<CloudCandidatePhrase> phrases;
        std::string error;
    };

    auto phrases_callback(std::string tag) {
        return [this, tag](const std::vector<CloudCandidatePhrase>& phrases) {
            add({tag, true, phrases, {}});
        };
    }
    auto error_callback(std::string tag) {
        return [this, tag](const std::string& error) { add({tag, false, {}, error}); };
    }
    void wake() { add({"wake", true, {}, {}}); }

    [[nodiscard]] bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return outcomes_.size() >= count; });
    }
    [[nodiscard]] std::vector<Outcome> all() {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }

private:
    void add(Outcome outcome) {
        {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(std::move(outcome));
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
};

}  // namespace Tesselink::input_engine::testing
