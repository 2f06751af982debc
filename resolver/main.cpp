#include "resolver/resolver_program.h"

int main(int argc, char** argv) {
    return Tesselink::Linux::Resolver::run_resolver(argc, argv);
}
