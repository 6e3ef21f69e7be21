// TARNSIFT_MD5 forces one MD5 kernel: a kernel this CPU runs is taken and
// gives the digests of any other, anything else is refused before anything
// is touched.
#include "e2e/run_log_support.h"

namespace {

// Whether this CPU can run the kernel; the system's saving of the registers
// is taken for granted on the systems the tests run on.
bool cpu_runs_kernel(const std::string& kernel)
{
    __builtin_cpu_init();
    if (kernel == "avx2")
        return __builtin_cpu_supports("avx2");
    if (kernel == "avx512")
        return __builtin_cpu_supports("avx512f");
    return kernel == "scalar";
}

using KernelVariable = TempDirTest;

TEST_F(KernelVariable, NamesAKernelThisComputerRuns)
{
    const char* const values[] = {"scalar", "avx2", "avx512", "", "AVX2", "avx", " scalar", "scalar ",
                                  "sse2", "avx512f", "avx2,avx512"};
    write_file("kept", "abc");
    for (const char* value : values) {
        const bool known = std::string(value) == "scalar" || std::string(value) == "avx2" ||
                           std::string(value) == "avx512";
        const bool accepted = known && cpu_runs_kernel(value);
        for (const char* command : {"-c", "-a", "-v"}) {
            SCOPED_TRACE(std::string(command) + " with \"" + value + "\"");
            for (const char* name : {"current.db", "current.log", "current.old", "found.log"})
                remove(name);
            write_file("tree/a", "abc");
            write_file("tree/b", "abc");
            write_file("tree/e", "");
            if (std::string(command) != "-c")
                write_file("current.db", std::string("kept*") + MD5_ABC + "\n");
            environment_set("TARNSIFT_MD5", value);
            RunResult run = run_tarnsift({command, "tree", "-k", "-0"});
            environment_set("TARNSIFT_MD5", nullptr);
            if (accepted) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err, "");
                EXPECT_FALSE(exists("tree/b"));
                EXPECT_FALSE(exists("tree/e"));
                if (std::string(command) == "-c") {
                    EXPECT_TRUE(contains(read_file("current.db"), std::string("a*") + MD5_ABC + "\n"));
                }
                continue;
            }
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, known ? std::string("TARNSIFT_MD5 asks for ") + value +
                                           ", which this computer cannot run\n"
                                     : std::string("TARNSIFT_MD5 must be scalar, avx2 or avx512, not \"") + value +
                                           "\"\n");
            // Nothing was touched: no log, no database written, no file deleted.
            EXPECT_FALSE(exists("current.log"));
            EXPECT_FALSE(exists("found.log"));
            EXPECT_FALSE(exists("current.old"));
            EXPECT_EQ(exists("current.db"), std::string(command) != "-c");
            EXPECT_TRUE(exists("tree/b"));
            EXPECT_TRUE(exists("tree/e"));
        }
    }
}

}  // namespace
