// Floods from peers of the same user against the built host: what they cost it in
// CPU, its own user and system time over the flood's wall time.

#include <algorithm>

#include "host/tests/host_process_fixture.h"
#include "host/tests/process_cpu_time.h"
#include "tests/peers/daily_phrase_service.h"

namespace Tesselink::Linux {
namespace {

class HostFloods : public HostProcess {
protected:
    // The host's CPU share while `flood` runs again and again for three seconds.
    std::optional<double> cpu_share_during(pid_t pid, const std::function<void()>& flood) {
        const auto cpu_before = ::Tesselink::Testing::process_cpu_time(pid);
        const auto started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < 3s) flood();
        const auto cpu_after = ::Tesselink::Testing::process_cpu_time(pid);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
        if (!cpu_before || !cpu_after) return std::nullopt;
        return (*cpu_after - *cpu_before) / wall;
    }
};

TEST_F(HostFloods, AStormOfDailyPhraseChangesCostsLittle) {
    Peers::DailyPhraseService::Options options;
    options.text = (std::filesystem::path(data_) / "Tesselink").string();
    Peers::DailyPhraseService service(options);
    ASSERT_TRUE(service.started());
    std::vector<Peers::DailyPhraseService::Row> rows;
    for (int i = 0; i < 1000; ++i) {
        Peers::DailyPhraseService::Row row;
        row.id = "p" + std::to_string(i);
        row.content = "常用语" + std::to_string(i);
        rows.push_back(row);
    }
    service.set_rows(rows);
    auto host = start_host();
    const auto subscribed = [&] {
        const auto requests = service.requests();
        return std::any_of(requests.begin(), requests.end(), [](const std::string& request) {
            return request.find(R"("operation":"subscribe")") != std::string::npos;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!subscribed() && std::chrono::steady_clock::now() < deadline)
        (void)service.wait_for_requests(service.requests().size() + 1, 100ms);
    ASSERT_TRUE(subscribed());

    // Ten changes a millisecond, more than a hostile service kept up.
    const auto share = cpu_share_during(host->pid(), [&] {
        for (int i = 0; i < 10; ++i) service.emit_changed();
        std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(share);
    RecordProperty("cpu_percent", std::to_string(100 * *share));
    // The goal is a tenth of a core; the sanitizers make every step several times dearer.
    EXPECT_LT(*share, 0.2);

    // The last change still reaches the host's index once the storm is over.
    service.set_revision(2);
    service.emit_changed();
    const auto queries = [&] { return service.requests().size(); };
    const std::size_t before = queries();
    EXPECT_TRUE(service.wait_for_requests(before + 1, kPatience)) << "reloaded after the storm";
    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
