// A deletion is checked at the moment it happens: hooks stop the walk between
// the stages of a deletion, where another program renames, rewrites or deletes
// files, or a second run deletes the other copy.
#include "scan/md5.h"
#include "scan/scan_tree.h"

#include "e2e/run_log_support.h"

#include <sys/mman.h>

#include <cstring>
#include <functional>

namespace {

Digest md5_of(const std::string& bytes)
{
    Md5Context md5;
    md5_init(&md5);
    md5_update(&md5, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Digest digest;
    md5_final(digest.bytes, &md5);
    return digest;
}

struct Walked {
    std::string log;
    std::string err;
    ScanCounters counters;
};

class Deletion : public TempDirTest {
protected:
    void TearDown() override
    {
        platform_delete_hook_set(nullptr, nullptr);
        index_release(&index_);
        TempDirTest::TearDown();
    }

    // Walks tree under -k with the index holding record for contents.
    Walked walk(const std::string& contents, const char* record, int switches, ScanWalk* walk)
    {
        index_release(&index_);
        EXPECT_EQ(index_find_or_insert(&index_, md5_of(contents), record), nullptr);
        Walked walked;
        FILE* log = tmpfile();
        walk->log = log;
        walk->switches = SWITCH_DELETE_DUPLICATES | switches;
        walk->counters = &walked.counters;
        walk->index = &index_;
        testing::internal::CaptureStderr();
        scan_tree(walk, "tree");
        walked.err = testing::internal::GetCapturedStderr();
        rewind(log);
        char chunk[4096];
        for (size_t got; (got = fread(chunk, 1, sizeof chunk, log)) > 0;)
            walked.log.append(chunk, got);
        fclose(log);
        return walked;
    }

    DigestIndex index_;
};

// What the hook of a deletion does at each stage.
struct StageActions {
    std::function<void(const std::string& name)> at[3];
};

void stage_reached(void* context, DeleteStage stage, const char* name)
{
    auto* actions = static_cast<StageActions*>(context);
    if (actions->at[stage])
        actions->at[stage](name);
}

// Another program renames a unique file to the name of the duplicate being
// deleted, just before the deletion renames it away, or just after: neither
// costs the unique file. When a third file takes the name back meanwhile,
// the file met is left under its private name, and the run says where.
TEST_F(Deletion, RenameWindowNeverCostsAnotherFile)
{
    const struct {
        const char* name;
        StageActions actions;
        bool deleted;
        std::string err;  // the private name left aside stands as NAME
    } cases[] = {
        {"renamed in before the private rename",
         {{[](const std::string&) { ASSERT_EQ(rename("unique", "tree/a"), 0); }, nullptr, nullptr}},
         false,
         "tree/a changed since it was read, kept\n"},
        {"renamed in after the private rename",
         {{nullptr, [](const std::string&) { ASSERT_EQ(rename("unique", "tree/a"), 0); }, nullptr}},
         true,
         ""},
        {"renamed in, then the name taken again",
         {{[](const std::string&) { ASSERT_EQ(rename("unique", "tree/a"), 0); }, nullptr,
           [](const std::string&) { file_write("tree/a", "a third file"); }}},
         false,
         "tree/a was replaced while it was being deleted; the file found there is kept as tree/NAME\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirTest::remove_tree(dir() + "/tree");
        write_file("keep", "copy");
        write_file("tree/a", "copy");
        write_file("unique", "the only copy of this");  // outside the walk
        StageActions actions = c.actions;
        platform_delete_hook_set(stage_reached, &actions);
        ScanWalk scan;
        Walked walked = walk("copy", "keep", 0, &scan);
        platform_delete_hook_set(nullptr, nullptr);
        EXPECT_EQ(walked.counters.deleted, c.deleted ? 1 : 0);
        // The unique contents are somewhere in tree, once; the kept file stays.
        std::string private_name;
        int unique = 0;
        for (const std::string& name : names_in("tree")) {
            if (file_read("tree/" + name) == "the only copy of this")
                unique += 1;
            if (name.find(".tarnsift-") != std::string::npos)
                private_name = name;
        }
        EXPECT_EQ(unique, 1);
        EXPECT_EQ(file_read("keep"), "copy");
        std::string err = c.err;
        size_t at = err.find("NAME");
        if (at != std::string::npos) {
            EXPECT_EQ(private_name.rfind("a.tarnsift-", 0), 0u) << private_name;
            err.replace(at, 4, private_name);
        } else {
            EXPECT_EQ(private_name, "");
        }
        EXPECT_EQ(walked.err, err);
        EXPECT_EQ(walked.log, std::string("tree/a is a duplicate of keep\n") + (c.deleted ? "deleted tree/a\n" : ""));
    }
}

// A change written through a shared mapping keeps the inode, the size and
// (set back) the times: only reading the file again tells it. A deletion on
// the digest alone reads it again at that moment.
TEST_F(Deletion, LateChangeThroughASharedMappingIsSeen)
{
    write_file("tree/a", "copy of a file on a disk far away");
    struct Hook {
        bool changed = false;
    } hook;
    ScanWalk scan;
    scan.before_apply = [](void* context, const char* path) {
        if (strcmp(path, "tree/a") != 0)
            return;
        struct stat before;
        ASSERT_EQ(stat(path, &before), 0);
        int fd = open(path, O_RDWR);
        ASSERT_GE(fd, 0);
        void* bytes = mmap(nullptr, static_cast<size_t>(before.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(bytes, MAP_FAILED);
        memcpy(bytes, "COPY", 4);
        msync(bytes, static_cast<size_t>(before.st_size), MS_SYNC);
        munmap(bytes, static_cast<size_t>(before.st_size));
        struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(futimens(fd, times), 0);
        close(fd);
        static_cast<Hook*>(context)->changed = true;
    };
    scan.before_apply_context = &hook;
    Walked walked = walk("copy of a file on a disk far away", "/tarnsift-no-such-disk/a", SWITCH_TRUST_DIGESTS, &scan);
    ASSERT_TRUE(hook.changed);
    EXPECT_EQ(walked.err, "tree/a changed since it was read, kept\n");
    EXPECT_EQ(file_read("tree/a"), "COPY of a file on a disk far away");
    EXPECT_EQ(walked.counters.deleted, 0);

    // Untouched, the same deletion happens.
    ScanWalk again;
    walked = walk("COPY of a file on a disk far away", "/tarnsift-no-such-disk/a", SWITCH_TRUST_DIGESTS, &again);
    EXPECT_FALSE(exists("tree/a"));
    EXPECT_EQ(walked.counters.deleted, 1);
}

// Two -k runs at once, each walking the tree the other keeps: this run,
// about to delete tree/x as a copy of kept/x, holds both files locked while
// a second run deletes kept/x as a copy of tree/x. The second run finds the
// lock and keeps kept/x, so one copy is left whatever the order.
TEST_F(Deletion, TwoRunsAtOnceNeverDeleteBothCopies)
{
    write_file("kept/x", "the same photo");
    write_file("tree/x", "the same photo");
    ASSERT_EQ(run_tarnsift({"-c", "tree", "-d", "of-tree"}).status, 0);
    struct Other {
        RunResult run;
        bool ran = false;
    } other;
    ScanWalk scan;
    scan.before_delete = [](void* context, const char*) {
        auto* other = static_cast<Other*>(context);
        other->run = run_tarnsift({"-v", "kept", "-k", "-d", "of-tree"});
        other->ran = true;
    };
    scan.before_delete_context = &other;
    Walked walked = walk("the same photo", "kept/x", 0, &scan);
    ASSERT_TRUE(other.ran);
    EXPECT_EQ(other.run.status, 0);
    EXPECT_EQ(other.run.err, "kept/x is kept: its copy tree/x is locked by another program\n");
    EXPECT_EQ(walked.err, "");
    EXPECT_EQ(walked.counters.deleted, 1);
    EXPECT_FALSE(exists("tree/x"));
    EXPECT_EQ(file_read("kept/x"), "the same photo");

    // A second run deleting the same copy as a copy of the same file finds
    // the copy locked, and leaves it to this one.
    write_file("tree/x", "the same photo");
    ASSERT_EQ(run_tarnsift({"-c", "kept", "-d", "of-kept"}).status, 0);
    scan = ScanWalk();
    scan.before_delete = [](void* context, const char*) {
        auto* other = static_cast<Other*>(context);
        other->run = run_tarnsift({"-v", "tree", "-k", "-d", "of-kept"});
        other->ran = true;
    };
    scan.before_delete_context = &other;
    other.ran = false;
    walked = walk("the same photo", "kept/x", 0, &scan);
    ASSERT_TRUE(other.ran);
    EXPECT_EQ(other.run.status, 0);
    EXPECT_EQ(other.run.err, "tree/x is locked by another program, kept\n");
    EXPECT_EQ(walked.counters.deleted, 1);
    EXPECT_FALSE(exists("tree/x"));
    EXPECT_EQ(file_read("kept/x"), "the same photo");
}

}  // namespace
