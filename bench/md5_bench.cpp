// MD5 throughput on 1 MiB buffers, the size the file digester reads at a time.
// Prints one line "md5 1048576 bytes: N MB/s" (MB = 10^6 bytes, as openssl speed).
// Usage: md5_bench [seconds]   (default 3)

#include "scan/md5.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const uint32_t size = 1u << 20;
    std::vector<unsigned char> buffer(size);
    std::mt19937 generator(20261212);
    for (auto& byte : buffer)
        byte = static_cast<unsigned char>(generator());

    // Each pass chains the previous digest into the buffer so no pass can be skipped.
    unsigned char digest[16] = {};
    auto hash_once = [&] {
        buffer[0] ^= digest[0];
        Md5Context context;
        md5_init(&context);
        md5_update(&context, buffer.data(), size);
        md5_final(digest, &context);
    };

    for (int i = 0; i < 16; ++i)  // warm caches and clocks
        hash_once();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    uint64_t passes = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 16; ++i)
            hash_once();
        passes += 16;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);

    std::printf("md5 %u bytes: %.1f MB/s (%llu passes, last digest byte %02x)\n", size,
                double(passes) * size / elapsed / 1e6, static_cast<unsigned long long>(passes),
                digest[15]);
    return 0;
}
