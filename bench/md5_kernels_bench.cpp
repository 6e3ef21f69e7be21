// Raw speed of each MD5 kernel this CPU runs, on one thread with the data in
// memory: many long messages (1 MiB each) and the 60,000 sizes of the small
// benchmark tree (200 B to 32 KiB, leaning small, as bench/make_tree.py draws them).
// Prints "KERNEL long|small: N GB/s (x R scalar)" per kernel, GB = 10^9 bytes.
// Usage: md5_kernels_bench [seconds per measure]   (default 2)
#include "scan/md5/md5_kernels.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct MessageSet {
    std::vector<unsigned char> bytes;
    std::vector<const unsigned char*> messages;
    std::vector<size_t> lengths;
    size_t total = 0;
};

MessageSet make_set(const std::vector<size_t>& lengths)
{
    MessageSet set;
    for (size_t length : lengths)
        set.total += length;
    set.bytes.resize(set.total + 1);
    std::mt19937 random(17);
    for (auto& byte : set.bytes)
        byte = static_cast<unsigned char>(random());
    size_t offset = 0;
    for (size_t length : lengths) {
        set.messages.push_back(set.bytes.data() + offset);
        set.lengths.push_back(length);
        offset += length;
    }
    return set;
}

double gigabytes_per_second(const Md5Kernel* kernel, const MessageSet& set, double seconds)
{
    std::vector<Digest> digests(set.lengths.size());
    using Clock = std::chrono::steady_clock;
    md5_messages(kernel, set.messages.data(), set.lengths.data(), set.lengths.size(), digests.data());
    const auto start = Clock::now();
    uint64_t bytes = 0;
    double elapsed = 0;
    do {
        md5_messages(kernel, set.messages.data(), set.lengths.data(), set.lengths.size(), digests.data());
        bytes += set.total;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return double(bytes) / elapsed / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::vector<size_t> long_lengths(96, size_t(1) << 20);
    std::vector<size_t> small_lengths;
    std::mt19937_64 random(60000);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int i = 0; i < 60000; ++i)
        small_lengths.push_back(200 + static_cast<size_t>(((32 << 10) - 200) * std::pow(uniform(random), 4.0)));
    const MessageSet sets[] = {make_set(long_lengths), make_set(small_lengths)};
    const char* const set_names[] = {"long", "small"};
    double scalar[2] = {0, 0};
    for (Md5KernelKind kind : {MD5_KERNEL_SCALAR, MD5_KERNEL_AVX2, MD5_KERNEL_AVX512}) {
        const Md5Kernel* kernel = md5_kernel_of(kind);
        if (kernel == nullptr) {
            std::printf("%-6s: this CPU cannot run it\n", md5_kernel_name(kind));
            continue;
        }
        for (int s = 0; s < 2; ++s) {
            double speed = gigabytes_per_second(kernel, sets[s], seconds);
            if (kind == MD5_KERNEL_SCALAR)
                scalar[s] = speed;
            std::printf("%-6s %-5s: %6.2f GB/s (x %.1f scalar)\n", md5_kernel_name(kind), set_names[s], speed,
                        speed / scalar[s]);
        }
    }
    return 0;
}
