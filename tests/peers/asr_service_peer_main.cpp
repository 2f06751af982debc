// The recognition service's stand-in as a program, for end-to-end runs: makes a
// test authority and a "localhost" certificate, writes the authority to the file
// named by its argument, serves the echo script on 127.0.0.1, prints
// "port <number>" and a newline, and stops when its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "tests/peers/asr_service_peer.h"
#include "tests/peers/test_certificates.h"

int main(int argc, char** argv) {
    using Tesselink::Peers::AsrServicePeer;
    using Tesselink::Peers::TestCertificate;
    if (argc != 2) {
        std::fputs("asr_service_peer: usage: asr_service_peer CA-FILE\n", stderr);
        return 64;
    }
    try {
        const auto authority = TestCertificate::authority("Tesselink test authority");
        const auto leaf = TestCertificate::issued_by(authority, "DNS:localhost");
        std::ofstream(argv[1]) << authority.pem();
        AsrServicePeer peer(leaf, {});
        const std::string line = "port " + std::to_string(peer.port()) + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
        char sink[256];
        while (::read(0, sink, sizeof sink) > 0) {
        }
        return 0;
    } catch (const std::exception& error) {
        const std::string line =
            std::string("asr_service_peer: cannot serve (") + error.what() + ")\n";
        std::fputs(line.c_str(), stderr);
        return 1;
    }
}
