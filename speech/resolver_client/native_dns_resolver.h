#pragma once

// Addresses and proxies for the online transport, asked of TesselinkASRResolver:
// one short-lived child per question, started from the file beside the running
// executable through a checked descriptor, its one reply block read through the
// caller's event loop and judged strictly.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tesselink::Linux::Asr {

class NativeDnsResolver {
public:
    enum class Mode {
        service = 0,  // "--resolve-v1": the service hosts on 443, or loopback
        display = 1,  // "--resolve-display-v1": any host, ports 6000 and up
        proxy = 2,    // "--resolve-proxy-v1", and the only mode that asks "--proxy-v1"
    };

    using AddressCallback = std::function<void(const boost::system::error_code&,
                                               std::vector<boost::asio::ip::tcp::endpoint>)>;
    using ProxyCallback =
        std::function<void(const boost::system::error_code&, std::vector<std::string>)>;

    // Throws std::system_error when the process's reaper thread cannot start.
    NativeDnsResolver(boost::asio::io_context& io, Mode mode);
    ~NativeDnsResolver();
    NativeDnsResolver(const NativeDnsResolver&) = delete;
    NativeDnsResolver& operator=(const NativeDnsResolver&) = delete;

    // Calls of one resolver, and its completions, run on the thread of `io`; the
    // resolver program is started from the calling thread and dies with it.
    //
    // Each request supersedes the one before (whose callback is then never
    // called) and calls its own callback exactly once unless cancelled: at once
    // for a refused argument or start (EINVAL, EOPNOTSUPP, EMFILE, ENOMEM...),
    // otherwise from `io` once the reply is judged. Success has a clear error and
    // a non-empty list; a failure an empty one. The callback may destroy the
    // resolver.
    void resolve(std::string host, std::string port, AddressCallback callback);
    void find_proxy(std::string url, ProxyCallback callback);

    // Ends the running request without its callback; its child gets SIGKILL.
    void cancel();

    struct State;

private:
    boost::asio::io_context& io_;
    Mode mode_;
    std::shared_ptr<State> state_;
};

// Called between the checks of the resolver program's file and its opening, so
// a test can replace the file there; empty: nothing. Not thread-safe.
void set_resolver_open_hook_for_testing(std::function<void()> hook);

}  // namespace Tesselink::Linux::Asr
