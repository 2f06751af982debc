#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::Peers {

// A stand-in for the cloud conversion service: a plain HTTP/1.1 server on
// 127.0.0.1 with a thread of its own and one more per connection, all joined by
// the destructor. It records every request it read and how many it was handling
// at the same time. Public calls are thread-safe.
// A loopback port where nobody listens, kept bound (never listening) while
// the object lives: a released port could be taken at once by a service of a
// test running beside, which would then answer the "dead" address.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class CloudServicePeer {
public:
    struct Request {
        std::string request_line;                    // "POST /pinyin_cloud HTTP/1.1"
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };
    // Makes the raw HTTP answer to one request; runs on a connection thread.
    using Responder = std::function<std::string(const Request&)>;

    struct Options {
        Responder respond;  // empty: 200 with {"status":0,"phrases":[]}
        bool hold = false;  // read requests but answer none until release()
    };

    explicit CloudServicePeer(Options options);
    ~CloudServicePeer();
    CloudServicePeer(const CloudServicePeer&) = delete;
    CloudServicePeer& operator=(const CloudServicePeer&) = delete;

    [[nodiscard]] bool started() const;
    [[nodiscard]] std::uint16_t port() const;
    // "http://127.0.0.1:<port>/pinyin_cloud"
    [[nodiscard]] std::string url() const;

    // Answers every held request and every later one.
    void release();

    [[nodiscard]] std::vector<Request> requests() const;
    // True once `count` requests were read; false after `timeout`.
    [[nodiscard]] bool wait_for_requests(std::size_t count,
                                         std::chrono::milliseconds timeout) const;
    // A request is being handled from when it was read until its answer is
    // about to be sent, or until its client closed the connection.
    // True once no request is being handled; false after `timeout`.
    [[nodiscard]] bool wait_idle(std::chrono::milliseconds timeout) const;
    // The most requests that were being handled at the same time.
    [[nodiscard]] int max_concurrent() const;

    // A 200 answer carrying `json` with its Content-Length.
    [[nodiscard]] static std::string ok_answer(const std::string& json);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Peers
