#pragma once

// A data root with the owner's lane, and a requester in a process of its own
// (tests/peers/owner_requester) that holds the lane's "slot.lock" and writes
// "request.json" lines it is given.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace Tesselink::Linux::UserDictionary::Testing {

class Requester {
public:
    explicit Requester(const std::filesystem::path& root) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = TESSELINK_OWNER_REQUESTER;
        const std::string root_text = root.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(root_text.c_str()),
                        nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
        const std::optional<std::string> first = line();
        locked_ = first && *first == "locked " + std::to_string(pid_);
    }
    ~Requester() { finish(); }
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;

    [[nodiscard]] bool locked() const { return locked_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Writes one request with `edits` over the template; its nonce, or none
    // when the requester could not write it.
    std::optional<std::string> write(const nlohmann::json& edits) {
        const std::string text = edits.dump() + "\n";
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t done = ::write(to_child_, text.data() + sent, text.size() - sent);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return std::nullopt;
            sent += static_cast<std::size_t>(done);
        }
        const std::optional<std::string> answer = line();
        if (!answer || !answer->starts_with("written ")) return std::nullopt;
        return answer->substr(8);
    }

    // SIGKILL, then reap: "slot.lock" stays behind as a dead holder leaves it.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }

    // Ends stdin; the requester releases its lock and exits.
    void finish() {
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
        reap();
        if (from_child_ >= 0) ::close(from_child_);
        from_child_ = -1;
    }

private:
    void reap() {
        if (pid_ <= 0) return;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    // Generous: only a broken requester ever reaches it.
    std::optional<std::string> line() {
        std::string text;
        const auto give_up = std::chrono::steady_clock::now() +
                             ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(60));
        while (std::chrono::steady_clock::now() < give_up) {
            pollfd entry{from_child_, POLLIN, 0};
            if (::poll(&entry, 1, 1000) <= 0) continue;
            char byte = 0;
            const ssize_t got = ::read(from_child_, &byte, 1);
            if (got <= 0) return std::nullopt;
            if (byte == '\n') return text;
            text.push_back(byte);
        }
        return std::nullopt;
    }

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    bool locked_ = false;
};

// A private data root with the lane directory made.
class OwnerLane : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = private_directory(temp_.path());
        ASSERT_FALSE(root_.empty());
        lane_ = root_ / kOwnerLaneDirectory;
        ASSERT_TRUE(ensure_private_directory(root_, lane_));
    }

    Tesselink::Testing::TempDir temp_{"owner-lane"};
    std::filesystem::path root_;
    std::filesystem::path lane_;
};

}  // namespace Tesselink::Linux::UserDictionary::Testing
