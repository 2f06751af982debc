// skin_receipt_client: the outside client of the skin application exchange.
//   skin_receipt_client CONFIG GUID HASH CONSUMERS [--lifetime-ms N] [--not-persisted]
//                       [--lock] [--wait-ms N]
// CONSUMERS is "candidate", "toolbar" or "candidate,toolbar". Writes the request,
// prints its nonce, then with --wait-ms waits for the receipts and prints one
// line "CONSUMER OUTCOME" each (0 none, 1 failed, 2 confirmed). Exit status 0
// when every consumer confirmed, 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/peers/skin_receipt_client.h"

int main(int argc, char** argv) {
    using Tesselink::Peers::ClientSkinRequest;
    using Tesselink::Peers::SkinReceiptClient;
    if (argc < 5) {
        std::fputs("usage: skin_receipt_client CONFIG GUID HASH CONSUMERS [options]\n", stderr);
        return 2;
    }
    ClientSkinRequest wanted;
    wanted.guid = argv[2];
    wanted.hash = argv[3];
    wanted.consumers.clear();
    for (std::string_view list = argv[4]; !list.empty();) {
        const auto comma = list.find(',');
        wanted.consumers.emplace_back(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    bool lock = false;
    long long wait_ms = -1;
    for (int i = 5; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--lifetime-ms" && i + 1 < argc) {
            wanted.lifetime_ms = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (option == "--wait-ms" && i + 1 < argc) {
            wait_ms = std::strtoll(argv[++i], nullptr, 10);
        } else if (option == "--not-persisted") {
            wanted.persisted = false;
        } else if (option == "--lock") {
            lock = true;
        } else {
            std::fprintf(stderr, "skin_receipt_client: unknown option: %s\n", argv[i]);
            return 2;
        }
    }
    const SkinReceiptClient client(argv[1]);
    if (!client.prepare_directory()) {
        std::fprintf(stderr, "skin_receipt_client: cannot make %s\n", client.directory().c_str());
        return 1;
    }
    wanted.nonce = client.write_request(wanted, lock);
    if (wanted.nonce.empty()) {
        std::fputs("skin_receipt_client: request not written\n", stderr);
        return 1;
    }
    std::printf("%s\n", wanted.nonce.c_str());
    if (wait_ms < 0) return 0;
    const auto outcomes = client.wait_for_outcomes(wanted, wait_ms);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        std::printf("%s %d\n", wanted.consumers[i].c_str(), outcomes[i]);
    }
    return client.all_confirmed(wanted) ? 0 : 1;
}
