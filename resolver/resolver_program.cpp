#include "resolver/resolver_program.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "resolver/pac_evaluation.h"
#include "resolver/proxy_discovery.h"
#include "resolver/reply_blocks.h"
#include "resolver/reply_writer.h"
#include "resolver/resolver_arguments.h"

namespace Tesselink::Linux::Resolver {
namespace {

constexpr int kLauncherDescriptor = 3;
constexpr rlim_t kAddressSpaceLimit = 268435456;  // 256 MiB
constexpr rlim_t kCpuSecondsLimit = 15;

// A closed standard descriptor would be taken by the next file opened, and a
// reply or a library's message could land in it: hold the place with
// /dev/null opened read-only, so writing there still fails as closed.
void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int placeholder = ::open("/dev/null", O_RDONLY);
        if (placeholder >= 0 && placeholder != fd) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
    }
}

#if defined(TESSELINK_SANITIZED_BUILD)
// Sanitizer builds reserve terabytes of shadow address space before main; the
// limit then bounds what the run adds on top of that reservation.
rlim_t address_space_limit() {
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return kAddressSpaceLimit + static_cast<rlim_t>(pages) * static_cast<rlim_t>(::getpagesize());
}
#else
rlim_t address_space_limit() {
    return kAddressSpaceLimit;
}
#endif

bool bind_to_parent(const Request& request) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    if (::getppid() != request.parent) return false;
    if (::close(kLauncherDescriptor) != 0) return false;
    if (!runs_limited(request.mode)) return true;
    const rlim_t limit = address_space_limit();
    const rlimit address_space{limit, limit};
    if (::setrlimit(RLIMIT_AS, &address_space) != 0) return false;
    const rlimit cpu{kCpuSecondsLimit, kCpuSecondsLimit};
    return ::setrlimit(RLIMIT_CPU, &cpu) == 0;
}

int answer_addresses(const Request& request) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (::getaddrinfo(request.host.c_str(), request.port_text.c_str(), &hints, &results) != 0) {
        return kExitNoAnswer;
    }
    const auto block = address_block(results, request.port);
    ::freeaddrinfo(results);
    if (!block) return kExitNoAnswer;
    return write_reply(block->data(), block->size()) ? kExitAnswered : kExitNoAnswer;
}

int send_failure(std::string_view block) {
    (void)write_reply(block.data(), block.size());
    return kExitProxyFailure;
}

}  // namespace

ProxyAnswer answer_proxy_question(const char* url) {
    const ProxyDecision decision = discover_proxy(url, process_environment());
    std::vector<std::string> entries;
    switch (decision.kind) {
        case ProxyDecision::Kind::direct:
            entries.emplace_back(kDirectEntry);
            break;
        case ProxyDecision::Kind::proxy:
            entries.push_back(decision.text);
            break;
        case ProxyDecision::Kind::unavailable:
            return {send_failure(kConfigurationUnavailableBlock), true};
        case ProxyDecision::Kind::pac: {
            auto evaluated = evaluate_pac(decision.text, url, url_host(url));
            if (!evaluated) return {send_failure(kPacUnavailableBlock), true};
            entries = std::move(*evaluated);
            break;
        }
    }
    const auto block = proxy_block(entries);
    if (!block) return {kExitProxyFailure, false};
    return {write_reply(block->data(), block->size()) ? kExitAnswered : kExitNoAnswer, true};
}

int run_resolver(int argc, const char* const* argv) {
    try {
        hold_standard_descriptors();
        const auto request = check_arguments(argc, argv, speech_service_hosts());
        if (!request) return kExitBadArguments;
        if (!bind_to_parent(*request)) return kExitBindingFailed;
        if (request->mode == Mode::proxy)
            return answer_proxy_question(request->host.c_str()).exit_code;
        return answer_addresses(*request);
    } catch (...) {
        // Memory ran out under the address-space limit: no block was written.
        return kExitNoAnswer;
    }
}

}  // namespace Tesselink::Linux::Resolver
