#include "scan/md5.h"
#include "scan/scan_tree.h"

#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct WalkRun {
    ScanResult result;
    ScanCounters counters;
    std::string log;
    std::string err;
};

struct WalkSetup {
    int switches = 0;
    size_t limit = SCAN_LIMIT_FULL;
    bool storable_only = true;
    std::vector<FileIdentity> own_files;
    int threads = 1;
    void (*before_apply)(void* context, const char* path) = nullptr;
    void* before_apply_context = nullptr;
    DigestCache* cache = nullptr;
};

WalkRun walk_tree(const char* path, DigestIndex* index, const WalkSetup& setup = {})
{
    WalkRun run;
    FILE* log = tmpfile();
    EXPECT_NE(log, nullptr);
    ScanWalk walk;
    walk.log = log;
    walk.switches = setup.switches;
    walk.limit = setup.limit;
    walk.record_storable_only = setup.storable_only;
    walk.counters = &run.counters;
    walk.index = index;
    walk.own_files = setup.own_files;
    walk.threads = setup.threads;
    walk.before_apply = setup.before_apply;
    walk.before_apply_context = setup.before_apply_context;
    walk.cache = setup.cache;
    testing::internal::CaptureStderr();
    run.result = scan_tree(&walk, path);
    run.err = testing::internal::GetCapturedStderr();
    rewind(log);
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, log)) > 0;)
        run.log.append(chunk, got);
    fclose(log);
    return run;
}

Digest md5_of(const std::string& bytes)
{
    Md5Context md5;
    md5_init(&md5);
    md5_update(&md5, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Digest digest;
    md5_final(digest.bytes, &md5);
    return digest;
}

// A directory path of exactly length characters, made of components of at most 200.
std::string path_of_length(size_t length)
{
    std::string path;
    while (path.size() < length) {
        if (!path.empty())
            path += '/';
        size_t left = length - path.size();
        // Never leave a remainder of one, which would need an empty component.
        size_t take = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
        path.append(take, 'd');
    }
    return path;
}

class ScanTree : public TempDirTest {
protected:
    void TearDown() override
    {
        index_release(&index_);
        TempDirTest::TearDown();
    }
    DigestIndex index_;
};

TEST_F(ScanTree, DepthFirstInByteOrderWithSubdirectoriesAtOnce)
{
    write_file("tree/a", "x");
    write_file("tree/B", "y");
    write_file("tree/d/b", "x");
    write_file("tree/e", "x");
    make_dir("tree/empty");
    // Separators at the end of the start path, as shell completion writes
    // it, are dropped before names are joined to it.
    std::string separator(1, PATH_SEPARATOR);
    for (std::string start : {std::string("tree"), "tree" + separator, "tree" + separator + separator, std::string("tree/")}) {
        SCOPED_TRACE(start);
        index_release(&index_);
        WalkRun run = walk_tree(start.c_str(), &index_);
        std::string prefix = "tree" + separator;
        EXPECT_EQ(run.log, prefix + native_path("d/b") + " is a duplicate of " + prefix + "a\n" + prefix +
                               "e is a duplicate of " + prefix + "a\n");
        EXPECT_TRUE(run.result.listed);
        EXPECT_EQ(run.result.files, 4);
        EXPECT_EQ(run.counters.directories, 3);
        EXPECT_EQ(run.counters.duplicates, 2);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(ScanTree, LinksFifosAndTheRunsOwnFilesAreNotVisited)
{
    write_file("tree/a", "x");
    write_file("tree/sub/s", "y");
    // The run's own files in the tree, as a run holds them: its backup, a
    // copy of tree/a that -k would delete; its log and its new catalogue, open
    // for writing and still empty, which -0 would delete.
    write_file("tree/own", "x");
    write_file("tree/own_empty", "");
    ScopedWrite catalogue;
    ASSERT_EQ(platform_begin_write("tree/cat.db", &catalogue.value), 0);
    ScopedFile log;
    ASSERT_EQ(platform_open_write_in_place("tree/cat.log", &log.value), 0);
    WalkSetup setup;
    setup.switches = SWITCH_DELETE_DUPLICATES | SWITCH_DELETE_EMPTY;
    for (const std::string& own : {std::string("tree/own"), std::string("tree/own_empty"), catalogue.value.temp,
                                   std::string("tree/cat.log")}) {
        FileIdentity identity;
        ASSERT_EQ(platform_file_identity(own.c_str(), &identity), 0) << own;
        setup.own_files.push_back(identity);
    }
    // Links and a FIFO where the tests can make them (not on Windows).
    if (SYMBOLIC_LINKS) {
        ASSERT_EQ(symlink("a", "tree/link"), 0);
        ASSERT_EQ(symlink("sub", "tree/sublink"), 0);
        ASSERT_EQ(symlink(".", "tree/sub/loop"), 0);
        ASSERT_EQ(mkfifo("tree/pipe", 0644), 0);
    }
    WalkRun run = walk_tree("tree", &index_, setup);
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.result.files, 2);
    EXPECT_EQ(run.counters.directories, 2);
    EXPECT_EQ(run.counters.deleted, 0);
    for (const std::string& path : {std::string("tree/a"), std::string("tree/own"), std::string("tree/own_empty"),
                                    catalogue.value.temp, std::string("tree/cat.log")})
        EXPECT_TRUE(exists(path)) << path;
    if (SYMBOLIC_LINKS) {
        EXPECT_TRUE(exists("tree/link"));
        EXPECT_TRUE(exists("tree/pipe"));
    }
}

TEST_F(ScanTree, EmptyFilesAreReportedOrDeleted)
{
    for (int switches : {0, int(SWITCH_DELETE_EMPTY)}) {
        SCOPED_TRACE(switches);
        write_file("tree/e", "");
        write_file("tree/f", "data");
        index_release(&index_);
        WalkSetup setup;
        setup.switches = switches;
        WalkRun run = walk_tree("tree", &index_, setup);
        EXPECT_EQ(run.result.files, 1);
        EXPECT_EQ(run.counters.deleted, switches == 0 ? 0 : 1);
        EXPECT_EQ(run.err, switches == 0 ? native_path("file tree/e has zero size, ignored\n") : "");
        EXPECT_EQ(exists("tree/e"), switches == 0);
    }
}

TEST_F(ScanTree, StartingPathThatCannotBeListed)
{
    write_file("file", "x");
    const struct {
        const char* path;
        std::string err;
    } cases[] = {
        {"missing", "failed to scan the path: " + reason(CODE_NO_FILE, "missing") + "\n"},
        {"file", "failed to scan the path: " + reason(CODE_NOT_DIRECTORY, "file") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WalkRun run = walk_tree(c.path, &index_);
        EXPECT_FALSE(run.result.listed);
        EXPECT_EQ(run.result.files, 0);
        EXPECT_EQ(run.counters.directories, 0);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(ScanTree, LengthLimitsOfDirectoriesAndEntries)
{
    auto too_long = [](const std::string& path) {
        return "the path has exceeded the max length: " + path + "\nresults won't be reliable\n";
    };
    const struct {
        size_t length;
        size_t limit;
        bool walked;
    } cases[] = {
        {255, SCAN_LIMIT_SHORT, true},
        {256, SCAN_LIMIT_SHORT, false},
        {1018, SCAN_LIMIT_FULL, true},
        {1019, SCAN_LIMIT_FULL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string dir = path_of_length(c.length);
        ASSERT_EQ(dir.size(), c.length);
        write_file(dir + "/f", std::to_string(c.length));
        index_release(&index_);
        WalkSetup setup;
        setup.limit = c.limit;
        WalkRun run = walk_tree(dir.c_str(), &index_, setup);
        EXPECT_EQ(run.result.listed, c.walked);
        EXPECT_EQ(run.result.files, c.walked ? 1 : 0);
        EXPECT_EQ(run.err, c.walked ? "" : too_long(dir));
    }
    // An entry whose path would not fit 1024 characters is skipped, its
    // siblings are not.
    std::string dir = path_of_length(1000);
    write_file(dir + "/" + std::string(22, 'n'), "fits");
    write_file(dir + "/" + std::string(23, 'o'), "does not fit");
    make_dir(dir + "/" + std::string(30, 's'));
    index_release(&index_);
    WalkRun run = walk_tree(dir.c_str(), &index_);
    EXPECT_EQ(run.result.files, 1);
    EXPECT_EQ(run.counters.directories, 1);
    EXPECT_EQ(run.err, too_long(dir + PATH_SEPARATOR + std::string(23, 'o')) + too_long(dir + PATH_SEPARATOR + std::string(30, 's')));
}

TEST_F(ScanTree, PathsTheDatabaseCannotHoldAreNotRecorded)
{
    // White space inside a path is fine, at the start of a name in the tree
    // as anywhere else, and so are the names Windows keeps only as written
    // (a trailing dot or blank).
    write_file("t/ d", "z");
    write_file("t/a", "x");
    write_file("t/e", "y");
    write_file("t/trail.", "w");
    write_file("t/trail ", "v");
    // "*" is the one character of a name a record cannot hold. Windows
    // allows no "*" in a name, nor any other name a record cannot hold below
    // a start path that a record can (those beginning with white space are
    // the next case): there the files above are all recorded.
    if (!WINDOWS) {
        write_file("t/b*", "x");
        write_file("t/c*", "y");
    }
    // -c and -a: "c*" is reported and left out; "b*" is still found as a duplicate.
    WalkRun run = walk_tree("t", &index_);
    EXPECT_EQ(run.log, WINDOWS ? "" : "t/b* is a duplicate of t/a\n");
    EXPECT_EQ(run.err, WINDOWS ? "" : "the database cannot hold the path t/c*, file not recorded\n");
    EXPECT_EQ(run.result.files, WINDOWS ? 5 : 7);
    EXPECT_EQ(run.counters.duplicates, WINDOWS ? 0 : 1);
    EXPECT_EQ(index_find_or_insert(&index_, md5_of("y"), "probe")->path, native_path("t/e"));
    EXPECT_EQ(index_find_or_insert(&index_, md5_of("z"), "probe")->path, native_path("t/ d"));
    EXPECT_EQ(index_find_or_insert(&index_, md5_of("w"), "probe")->path, native_path("t/trail."));
    EXPECT_EQ(index_find_or_insert(&index_, md5_of("v"), "probe")->path, native_path("t/trail "));
    // -v records every file, since its index is never saved.
    if (!WINDOWS) {
        index_release(&index_);
        WalkSetup verify;
        verify.storable_only = false;
        run = walk_tree("t", &index_, verify);
        EXPECT_EQ(run.log, "t/b* is a duplicate of t/a\nt/e is a duplicate of t/c*\n");
        EXPECT_EQ(run.err, "");
    }
}

// A path that begins with white space, which the database's records cannot
// begin with: -c and -a report and leave out every file under it.
TEST_F(ScanTree, PathsBeginningWithABlankAreNotRecorded)
{
    write_file(" w/f", "w");
    write_file(" w/g", "w");
    WalkRun run = walk_tree(" w", &index_);
    EXPECT_EQ(run.log, "");
    EXPECT_EQ(run.err, native_path("the database cannot hold the path  w/f, file not recorded\n"
                                   "the database cannot hold the path  w/g, file not recorded\n"));
    EXPECT_EQ(run.result.files, 2);
    EXPECT_EQ(index_find_or_insert(&index_, md5_of("w"), "probe"), nullptr);
}

// Under -k a duplicate is deleted only when that cannot lose its contents.
TEST_F(ScanTree, DeletionSparesTheKeptFileAndFilesThatOnlyShareTheDigest)
{
    const std::string content = "the photo";
    const struct {
        const char* recorded;  // the path the index holds for the digest
        bool deleted;
        const char* err;
        bool trusted = false;  // --trust-digests
    } cases[] = {
        {"tree/a", false, ""},    // the very same path
        {"./tree/a", false, ""},  // the same file by another path
        {"hard", false, ""},      // a hard link to it
        {"other", false, "tree/a has the digest of other but other contents, kept\n"},
        {"copy", true, ""},       // a true copy exists
        // Catalogued elsewhere, on no disk known to be away: the digest
        // decides only when the user says so.
        {"/gone/a", false, "tree/a is a copy of /gone/a, which was not found, kept\n"},
        {"/gone/a", true, "", true},
        // A relative record that names nothing here may be this very file,
        // seen from another working directory.
        {"gone/a", false, "tree/a is a copy of gone/a, which was not found, kept\n"},
        {"gone/b", false, "tree/a is a copy of gone/b, which was not found, kept\n", true},
        // A stale record (renamed since): no proof of a copy.
        {"tree/b", false, "tree/a is a copy of tree/b, which was not found, kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        TempDirTest::remove_tree(dir() + "/tree");
        remove("hard");
        write_file("tree/a", content);
        ASSERT_EQ(link("tree/a", "hard"), 0);
        write_file("copy", content);
        write_file("other", "forged to the same digest");
        index_release(&index_);
        ASSERT_EQ(index_find_or_insert(&index_, md5_of(content), c.recorded), nullptr);
        WalkSetup setup;
        setup.switches = SWITCH_DELETE_DUPLICATES | (c.trusted ? SWITCH_TRUST_DIGESTS : 0);
        WalkRun run = walk_tree("tree", &index_, setup);
        // The walked path as the walk joins it; the recorded one as the index holds it.
        const std::string walked = native_path("tree/a");
        EXPECT_EQ(run.log, walked + " is a duplicate of " + c.recorded + "\n" +
                               (c.deleted ? "deleted " + walked + "\n" : ""));
        EXPECT_EQ(run.counters.duplicates, 1);
        EXPECT_EQ(run.counters.deleted, c.deleted ? 1 : 0);
        EXPECT_EQ(exists("tree/a"), !c.deleted);
        EXPECT_EQ(run.err, c.err[0] == '\0' ? std::string() : walked + (c.err + strlen("tree/a")));
    }
}

// Between reading a file and deleting it another process may change it; the
// hook runs in that window. Whatever changed, the file stays.
struct ChangeHook {
    const char* target = nullptr;  // the path whose file is changed
    void (*change)(const char* path) = nullptr;
};

void change_when_reached(void* context, const char* path)
{
    auto* hook = static_cast<ChangeHook*>(context);
    if (strcmp(path, hook->target) == 0)
        hook->change(path);
}

TEST_F(ScanTree, AFileChangedAfterItWasReadIsKept)
{
    const struct {
        const char* name;
        const char* target;  // tree/b duplicates tree/a; tree/e is empty
        void (*change)(const char* path);
    } cases[] = {
        {"grown", "tree/b", [](const char* path) { file_write(path, "same bytes and more"); }},
        {"rewritten in place, same size",
         "tree/b",
         [](const char* path) {
             file_write(path, "SAME BYTES");
             // A write within one clock tick may keep the time: set another.
             ASSERT_EQ(file_time_set(path, 12345, 678), 0);
         }},
        {"replaced by another file",
         "tree/b",
         [](const char* path) {
             file_write("other", "same bytes");
             ASSERT_EQ(file_move_over("other", path), 0);
         }},
        {"replaced by a link",
         "tree/b",
         [](const char* path) {
             ASSERT_EQ(remove(path), 0);
             ASSERT_EQ(symlink("a", path), 0);
         }},
        {"empty file written to", "tree/e", [](const char* path) { file_write(path, "now with data"); }},
    };
    for (const auto& c : cases) {
        if (!SYMBOLIC_LINKS && strcmp(c.name, "replaced by a link") == 0)
            continue;  // no symbolic link can be made on Windows
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads");
            TempDirTest::remove_tree(dir() + "/tree");
            write_file("tree/a", "same bytes");
            write_file("tree/b", "same bytes");
            write_file("tree/e", "");
            index_release(&index_);
            const std::string walked = native_path(c.target);  // as the walk names it
            ChangeHook hook{walked.c_str(), c.change};
            WalkSetup setup;
            setup.switches = SWITCH_DELETE_DUPLICATES | SWITCH_DELETE_EMPTY;
            setup.threads = threads;
            setup.before_apply = change_when_reached;
            setup.before_apply_context = &hook;
            WalkRun run = walk_tree("tree", &index_, setup);
            EXPECT_EQ(run.err, native_path(c.target) + " changed since it was read, kept\n");
            EXPECT_TRUE(exists(c.target));
            EXPECT_TRUE(exists("tree/a"));
            // The untouched one of the two -k and -0 targets is still deleted.
            EXPECT_EQ(run.counters.deleted, 1);
            EXPECT_NE(exists("tree/b"), exists("tree/e"));
        }
    }
}

// The digest cache in a walk

// Why the cache cannot be tried here, or null when it can: it needs a
// platform that keeps one and a file system it trusts.
const char* cache_unusable(const char* directory)
{
    ScopedDirectory open;
    VolumeTrust trust;
    if (platform_directory_open_path(directory, &open.value) != 0 ||
        platform_volume_trust(&open.value, nullptr, &trust) != 0 || !trust.trusted)
        return "the temporary directory is on a file system the digest cache does not trust";
    return nullptr;
}

// Waits until the change clock has passed the change times of the files, so
// that a walk may store them: a run meets them only after that, as a run
// meets files changed a moment ago only then.
void clock_pass(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        FileIdentity identity;
        ASSERT_EQ(platform_file_identity(path.c_str(), &identity), 0) << path;
        identity.size = 1;
        while (!digest_cache_storable(identity, platform_change_clock()))
            std::this_thread::yield();
    }
}

// The cache a later run would load after this walk filled filled: its
// entries, each digest put through forge, in bytes held by holder.
void cache_reload(const DigestCache& filled, DigestCache* cache, void (*forge)(unsigned char* digest),
                  std::unique_ptr<unsigned char[]>* holder)
{
    std::vector<CacheRecord> records;
    for (size_t i = 0; i < filled.added.size(); ++i) {
        records.push_back(filled.added[i]);
        forge(records.back().entry.digest);
    }
    std::vector<unsigned char> bytes = digest_cache_format(&records, filled.week);
    cache->week = filled.week;
    holder->reset(new unsigned char[bytes.size()]);
    memcpy(holder->get(), bytes.data(), bytes.size());
    ASSERT_EQ(digest_cache_parse(cache, holder->get(), bytes.size()), CACHE_PARSED);
}

// Every digest the cache gives is that of "forged": a file whose digest came
// from it shows as a duplicate of the first such file.
void forge_all(unsigned char* digest)
{
    memcpy(digest, md5_of("forged").bytes, 16);
}

void forge_none(unsigned char*) {}

TEST_F(ScanTree, TheCacheGivesDigestsOnlyOfFilesAsTheyWereWhenRead)
{
    if (const char* why = cache_unusable("."))
        GTEST_SKIP() << why;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TempDirTest::remove_tree(dir() + "/tree");
        const char* names[] = {"tree/a", "tree/b", "tree/c", "tree/d", "tree/e", "tree/f", "tree/g"};
        for (const char* name : names)
            write_file(name, std::string("contents of ") + name);
        clock_pass({names, names + 7});
        // The first walk reads every file and stores those it may.
        DigestCache filled;
        WalkSetup setup;
        setup.threads = threads;
        setup.cache = &filled;
        walk_tree("tree", &index_, setup);
        index_release(&index_);
        EXPECT_EQ(filled.added.size(), 7u);
        // Then, as another run would meet them: a file edited to the same
        // size, one edited with its time set back, one renamed, one given a
        // second name, one replaced by a copy from elsewhere with its times.
        FileIdentity before;
        ASSERT_EQ(platform_file_identity("tree/c", &before), 0);
        write_file("tree/c", "CONTENTS OF tree/c");
        ASSERT_EQ(file_time_set("tree/c", before.modified / 1000000000, static_cast<long>(before.modified % 1000000000)), 0);
        write_file("tree/d", "contents of TREE/D");
        ASSERT_EQ(file_move_over("tree/e", "tree/e2"), 0);
        ASSERT_EQ(link("tree/f", "tree/f2"), 0);
        write_file("g-copy", "contents of tree/g");
        ASSERT_EQ(file_move_over("g-copy", "tree/g"), 0);
        DigestCache loaded;
        std::unique_ptr<unsigned char[]> bytes;
        cache_reload(filled, &loaded, forge_all, &bytes);
        setup.cache = &loaded;
        WalkRun run = walk_tree("tree", &index_, setup);
        // Only a and b, untouched, took the forged digest from the cache;
        // f, linked, was read again with its new name.
        EXPECT_EQ(run.log, native_path("tree/b") + " is a duplicate of " + native_path("tree/a") + "\n" +
                               native_path("tree/f2") + " is a duplicate of " + native_path("tree/f") + "\n");
        EXPECT_EQ(run.result.files, 8);
        EXPECT_EQ(run.err, "");
        index_release(&index_);
    }
}

TEST_F(ScanTree, ADeletionOnACachedDigestAloneReadsTheFileFirst)
{
    if (const char* why = cache_unusable("."))
        GTEST_SKIP() << why;
    const std::string content = "the photo";
    const struct {
        const char* recorded;  // the path the index holds for the cached digest
        void (*forge)(unsigned char* digest);
        bool deleted;
        const char* err;
    } cases[] = {
        // Not found and trusted, the digest alone decides: read again, the
        // file is found not to have it.
        {"/gone/a", forge_all, false, "tree/a changed since it was read, kept\n"},
        {"/gone/a", forge_none, true, ""},
        // A kept file that is here is compared byte for byte anyway.
        {"other", forge_all, false, "tree/a has the digest of other but other contents, kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.recorded) + (c.forge == forge_all ? " forged" : ""));
        TempDirTest::remove_tree(dir() + "/tree");
        write_file("tree/a", content);
        write_file("other", "forged to the same digest");
        clock_pass({"tree/a"});
        DigestCache filled;
        WalkSetup setup;
        setup.cache = &filled;
        walk_tree("tree", &index_, setup);
        index_release(&index_);
        DigestCache loaded;
        std::unique_ptr<unsigned char[]> bytes;
        cache_reload(filled, &loaded, c.forge, &bytes);
        const Digest recorded = c.forge == forge_all ? md5_of("forged") : md5_of(content);
        ASSERT_EQ(index_find_or_insert(&index_, recorded, c.recorded), nullptr);
        setup.cache = &loaded;
        setup.switches = SWITCH_DELETE_DUPLICATES | SWITCH_TRUST_DIGESTS;
        WalkRun run = walk_tree("tree", &index_, setup);
        EXPECT_EQ(run.log, native_path("tree/a") + " is a duplicate of " + c.recorded + "\n" +
                               (c.deleted ? "deleted " + native_path("tree/a") + "\n" : std::string()));
        EXPECT_EQ(exists("tree/a"), !c.deleted);
        EXPECT_EQ(run.counters.deleted, c.deleted ? 1 : 0);
        EXPECT_EQ(run.err, c.err[0] == '\0' ? std::string() : native_path("tree/a") + (c.err + strlen("tree/a")));
        index_release(&index_);
    }
}

}  // namespace
