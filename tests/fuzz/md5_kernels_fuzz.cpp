// Cuts any bytes into a set of messages, hashes the set with every MD5 kernel
// this CPU runs, lanes coming and going as the messages end, and checks each
// digest against the scalar streaming context fed the same message.
#include "scan/md5/md5_kernels.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each message: two bytes of length (cut to what is left), then its bytes.
    std::vector<const unsigned char*> messages;
    std::vector<size_t> lengths;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = (size_t(data[at]) | size_t(data[at + 1]) << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        messages.push_back(data + at);
        lengths.push_back(length);
        at += length;
    }
    std::vector<Digest> expected(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        Md5Context context;
        md5_init(&context);
        md5_update(&context, messages[i], static_cast<uint32_t>(lengths[i]));
        md5_final(expected[i].bytes, &context);
    }
    for (Md5KernelKind kind : {MD5_KERNEL_SCALAR, MD5_KERNEL_AVX2, MD5_KERNEL_AVX512}) {
        const Md5Kernel* kernel = md5_kernel_of(kind);
        if (kernel == nullptr)
            continue;
        std::vector<Digest> digests(messages.size());
        md5_messages(kernel, messages.data(), lengths.data(), messages.size(), digests.data());
        for (size_t i = 0; i < messages.size(); ++i) {
            if (memcmp(digests[i].bytes, expected[i].bytes, 16) != 0) {
                fprintf(stderr, "kernel %s: message %zu of %zu bytes differs from the scalar digest\n",
                        md5_kernel_name(kind), i, lengths[i]);
                abort();
            }
        }
    }
    return 0;
}
