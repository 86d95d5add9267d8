// Started by the own-image test: says "ready", and once a line arrives on standard input opens
// the image the kernel started and prints that file's size and its image size.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/dos/program.h"

int main() {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    dos::File own;
    if (!dos::open_own_image(own, dos::Share::deny_write)) {
        std::printf("error %d\n", own.error());
        return 1;
    }
    const auto image = dos::image_size_of_fd(own.fd());
    std::printf("%lld %lld\n", static_cast<long long>(own.size()),
                image ? static_cast<long long>(*image) : -1LL);
    return 0;
}
