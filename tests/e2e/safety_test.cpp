// Behaviours that keep a user's files and catalogue safe.
#include "e2e/run_log_support.h"

namespace {

using Safety = TempDirTest;

// The messages of duplicates kept because their recorded file is missing
// ("X is a copy of Y, which was not found, kept"), followed by the line
// that counts them after the walk, naming the first.
std::string with_kept_count(const std::string& kept_lines)
{
    // Each line must read "X is a copy of Y, which was not found, kept"; an empty input gets no
    // count line.
    std::vector<std::string> lines = lines_of(kept_lines);
    if (lines.empty())
        return kept_lines;
    const std::string& first = lines[0];
    size_t copy_end = first.find(" is a copy of ");
    size_t record_end = first.find(", which was not found, kept");
    std::string copy = first.substr(0, copy_end);
    // 14 is the length of " is a copy of ". For "p/a is a copy of q/a, which was not found, kept",
    // copy is "p/a" and record is "q/a".
    std::string record = first.substr(copy_end + 14, record_end - copy_end - 14);
    // With two lines this appends "kept 2 duplicates whose recorded file is missing, ... (p/a, a
    // copy of q/a, and others)". With one line it says "duplicate" and drops ", and others".
    size_t count = lines.size();
    return kept_lines + "kept " + std::to_string(count) + (count == 1 ? " duplicate" : " duplicates") +
           " whose recorded file is missing, as nothing shows that its disk is away (" + copy + ", a copy of " +
           record + (count > 1 ? ", and others" : "") + ")\n";
}

TEST_F(Safety, MistypedPathLeavesTheDatabaseAsItWas)
{
    write_file("photos/a", "abc");
    // The first catalogue makes a database to compare with byte for byte after each failed run.
    ASSERT_EQ(run_tarnsift({"-c", "photos"}).status, 0);
    const std::string database = read_file("current.db");
    // This is a plain file where a directory is expected. "photo" below is a near miss of "photos"
    // that names nothing.
    write_file("not_a_dir", "x");
    for (const char* command : {"-c", "-a"}) {
        for (const char* path : {"photo", "not_a_dir"}) {
            SCOPED_TRACE(std::string(command) + " " + path);
            RunResult run = run_tarnsift({command, path});
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(contains(run.err, "failed to scan the path: error 0x")) << run.err;
            // Both -c and -a must fail before writing, so the database stays byte-identical.
            EXPECT_EQ(read_file("current.db"), database);
            // No backup appears either, so a failed run never rotates the database.
            EXPECT_FALSE(exists("current.old"));
        }
    }
    // No temporary file is left behind either.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"current.db", "current.log", "not_a_dir", "photos"}));
}

TEST_F(Safety, AddNeverShrinksADatabaseItCouldNotRead)
{
    // The "photos/x*" line has nothing after its separator, which makes the database unreadable.
    // Rewriting it from what was understood would drop records.
    const std::string database = std::string("photos/a*") + MD5_ABC + "\nphotos/b*" + MD5_DEF +
                                 "\nphotos/x*\nphotos/c*" + MD5_GHI + "\n";
    write_file("current.db", database);
    write_file("more/x", "xyz");
    RunResult run = run_tarnsift({"-a", "more"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "uh? The database seems corrupt (line 2), don't expect reliable results\n"
                       "the database current.db was left unchanged\n");
    // The -a run stops on the corrupt database rather than appending "more/x" to a partial copy.
    EXPECT_EQ(read_file("current.db"), database);
    EXPECT_FALSE(exists("current.old"));
}

TEST_F(Safety, TheRunNeverTouchesItsOwnFiles)
{
    write_file("a.txt", "abc");
    // These empty files lie in the walked tree and match names the run uses itself. -0 would take
    // them as empty files to delete.
    write_file("found.log", "");
    write_file("current.old", "");
    // Every file of the run sits in the tree walked: -0 would delete the empty ones.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RunResult run = run_tarnsift({"-c", ".", "-0"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // Only a.txt is catalogued, so the run records none of its own files.
        EXPECT_EQ(read_file("current.db"), native_path("./a.txt*") + MD5_ABC + "\n");
        EXPECT_TRUE(exists("found.log"));
        EXPECT_TRUE(exists("current.old"));
    }
    // After -a the backup equals the database; -v -k must not take one for a
    // duplicate of the other.
    ASSERT_EQ(run_tarnsift({"-a", "."}).status, 0);
    // This precondition makes the backup and the database equal in content: a digest match alone
    // would call one a duplicate of the other.
    ASSERT_EQ(read_file("current.old"), read_file("current.db"));
    RunResult run = run_tarnsift({"-v", ".", "-k"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(exists("current.old"));
    EXPECT_TRUE(exists("current.db"));
    // found.log must name neither file as a duplicate, not merely keep both on disk.
    EXPECT_FALSE(contains(read_file("found.log"), "current.")) << read_file("found.log");
}

TEST_F(Safety, DeleteNeverTakesTheKeptFileItself)
{
    write_file("photos/a", "abc");
    write_file("photos/b", "def");
    ASSERT_EQ(run_tarnsift({"-c", "photos"}).status, 0);
    // Each case reaches the catalogued tree through a different spelling of its path. The -k run
    // then meets the very files the records name.
    const struct {
        std::vector<std::string> args;
        std::string shown;  // how the walk names photos
    } cases[] = {
        {{"-v", "photos", "-k"}, "photos"},
        {{"-v", "./photos", "-k"}, "./photos"},
        {{"-a", native_path(dir() + "/photos"), "-k"}, native_path(dir() + "/photos")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(exists("photos/a"));
        EXPECT_TRUE(exists("photos/b"));
        // Still reported and counted as duplicates.
        std::string log = read_file(c.args[0] == "-v" ? "found.log" : "current.log");
        EXPECT_TRUE(contains(log, c.shown + native_path("/a is a duplicate of photos/a\n") + c.shown +
                                      native_path("/b is a duplicate of photos/b\n")))
            << log;
        // Both files still count as duplicates, yet none is deleted.
        EXPECT_TRUE(contains(log, "   Duplicated:   2\n      Deleted:   0\n")) << log;
    }
}

// A relative recorded path is read against the working directory; from
// another one it names nothing, yet the file walked may be the recorded one.
TEST_F(Safety, DeleteKeepsTheRecordedFileSeenFromAnotherDirectory)
{
    // Every case catalogues from the test directory, so the records hold relative paths. The run
    // starts from "elsewhere", where those paths resolve to nothing.
    const struct {
        const char* catalogued;  // the path -c was given, in the test directory
        std::vector<std::string> args;  // run from the subdirectory "elsewhere"
    } cases[] = {
        {"photos", {"-v", "../photos", "-k", "-d", "../current"}},
        {"photos", {"-a", native_path(dir() + "/photos"), "-k", "-d", "../current"}},
        {"./photos/", {"-v", "../photos", "-k", "-d", "../current"}},
        {"link", {"-v", "../link", "-k", "-d", "../current"}},
        {"link", {"-v", "../photos", "-k", "-d", "../current"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.catalogued + (" then " + c.args[1]));
        // The cases of a link to the tree need one made.
        if (c.catalogued == std::string("link") && !SYMBOLIC_LINKS)
            continue;
        // The previous case left the process in "elsewhere", so each case returns first.
        ASSERT_EQ(chdir(dir().c_str()), 0);
        TempDirTest::remove_tree(dir() + "/photos");
        remove("link");
        write_file("photos/a", "abc");
        write_file("photos/sub/b", "def");
        // The link is made whenever links are possible, including for cases that walk "../photos".
        if (SYMBOLIC_LINKS) {
            ASSERT_EQ(symlink("photos", "link"), 0);
        }
        // The catalogue is taken from the test directory, so its records are relative to it.
        ASSERT_EQ(run_tarnsift({"-c", c.catalogued}).status, 0);
        make_dir("elsewhere");
        ASSERT_EQ(chdir("elsewhere"), 0);
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, 0);
        // A record that names nothing from here keeps the walked file. It is reported as kept, not
        // deleted.
        EXPECT_TRUE(contains(run.err, native_path("/a is a copy of "))) << run.err;
        EXPECT_TRUE(contains(run.err, native_path("/a, which was not found, kept\n"))) << run.err;
        // Neither file is deleted, though each matches a record's digest.
        EXPECT_TRUE(exists("../photos/a"));
        EXPECT_TRUE(exists("../photos/sub/b"));
    }
    // The process ends the test back in the test directory.
    ASSERT_EQ(chdir(dir().c_str()), 0);
}

// A kept file gone from a directory that is still here was moved or deleted
// since it was catalogued: the digest no longer proves another copy exists.
TEST_F(Safety, DeleteKeepsTheLastCopyWhenTheRecordIsStale)
{
    const struct {
        // An empty moved_to means photos/a is deleted and its bytes reappear as downloads/a,
        // outside the catalogued tree.
        const char* moved_to;  // where photos/a went after -c, or "" when deleted
        const char* walked;
        const char* survivor;
    } cases[] = {
        {"photos/renamed", "photos", "photos/renamed"},
        {"photos/sub/a", "photos", "photos/sub/a"},
        {"", "downloads", "downloads/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.survivor);
        TempDirTest::remove_tree(dir() + "/photos");
        TempDirTest::remove_tree(dir() + "/downloads");
        write_file("photos/a", "abc");
        write_file("photos/sub/b", "def");
        // The absolute record path resolves from anywhere. Its directory, photos, still exists, so
        // a missing file there means a moved or deleted file, not an absent disk.
        ASSERT_EQ(run_tarnsift({"-c", native_path(dir() + "/photos")}).status, 0);
        if (c.moved_to[0] != '\0') {
            ASSERT_EQ(rename("photos/a", c.moved_to), 0);
        } else {
            ASSERT_EQ(remove("photos/a"), 0);
            write_file("downloads/a", "abc");
        }
        RunResult run = run_tarnsift({"-v", c.walked, "-k"});
        EXPECT_EQ(run.status, 0);
        // Exactly one record is missing, so the expected stderr ends with the one-duplicate count
        // line.
        EXPECT_EQ(run.err, with_kept_count(native_path(std::string(c.survivor) + " is a copy of " + dir() +
                                                       "/photos/a, which was not found, kept\n")));
        EXPECT_TRUE(exists(c.survivor));
        // Keeping the survivor must show in the log's count too.
        EXPECT_TRUE(contains(read_file("found.log"), "      Deleted:   0\n"));
    }
}

// A catalogue that no longer matches the disk must never cost the only copy:
// a renamed folder, a removed link, a mount point left empty are no sign of a
// disk that is away, and the digest alone decides nothing there.
TEST_F(Safety, DeleteTrustsTheDigestAloneOnlyForADiskThatIsNotHere)
{
    const std::string abs = dir();
    const struct {
        const char* name;
        // This runs with the test directory as working directory and catalogues before changing
        // the disk.
        void (*before)(const std::string& abs);  // catalogues, then changes the disk
        const char* run_in;
        std::vector<std::string> args;
        std::vector<std::string> present;  // relative to the test directory
        std::vector<std::string> absent;
        std::string err;
        // Cases that make a symbolic link set this and are skipped where links cannot be made.
        bool needs_link = false;
    } cases[] = {
        {"subdirectory renamed, -v",
         [](const std::string& abs) {
             ASSERT_EQ(run_tarnsift({"-c", native_path(abs + "/photos")}).status, 0);
             // The records still name photos/2019/..., which is now absent although photos itself
             // is present.
             ASSERT_EQ(rename("photos/2019", "photos/2019-summer"), 0);
         },
         ".",
         {"-v", abs + "/photos", "-k"},
         {"photos/2019-summer/a", "photos/2019-summer/b", "photos/essay.txt"},
         {},
         abs + "/photos/2019-summer/a is a copy of " + abs + "/photos/2019/a, which was not found, kept\n" + abs +
             "/photos/2019-summer/b is a copy of " + abs + "/photos/2019/b, which was not found, kept\n"},
        {"subdirectory renamed, -a",
         [](const std::string& abs) {
             ASSERT_EQ(run_tarnsift({"-c", native_path(abs + "/photos")}).status, 0);
             ASSERT_EQ(rename("photos/2019", "photos/2019-summer"), 0);
         },
         ".",
         {"-a", abs + "/photos", "-k"},
         {"photos/2019-summer/a", "photos/2019-summer/b", "photos/essay.txt"},
         {},
         abs + "/photos/2019-summer/a is a copy of " + abs + "/photos/2019/a, which was not found, kept\n" + abs +
             "/photos/2019-summer/b is a copy of " + abs + "/photos/2019/b, which was not found, kept\n"},
        {"catalogued through a link since removed",
         [](const std::string& abs) {
             ASSERT_EQ(symlink("photos", "link"), 0);
             ASSERT_EQ(run_tarnsift({"-c", abs + "/link"}).status, 0);
             // Removing the link leaves every record path unresolvable, while the files stay under
             // photos.
             ASSERT_EQ(remove("link"), 0);
         },
         ".",
         {"-v", abs + "/photos", "-k"},
         {"photos/2019/a", "photos/2019/b", "photos/essay.txt"},
         {},
         abs + "/photos/2019/a is a copy of " + abs + "/link/2019/a, which was not found, kept\n" + abs +
             "/photos/2019/b is a copy of " + abs + "/link/2019/b, which was not found, kept\n" + abs +
             "/photos/essay.txt is a copy of " + abs + "/link/essay.txt, which was not found, kept\n",
         true},
        {"relative catalogue, run from inside the tree",
         [](const std::string&) {
             ASSERT_EQ(run_tarnsift({"-c", "photos"}).status, 0);
             // essay-v1.txt takes the catalogued bytes, so it matches the record of essay.txt by
             // digest. essay.txt itself now differs.
             file_write("photos/essay-v1.txt", file_read("photos/essay.txt"));
             file_write("photos/essay.txt", "the essay, edited");
         },
         "photos",
         {"-d", "../current", "-v", ".", "-k"},
         {"photos/2019/a", "photos/2019/b", "photos/essay-v1.txt", "photos/essay.txt"},
         {},
         "./2019/a is a copy of photos/2019/a, which was not found, kept\n"
         "./2019/b is a copy of photos/2019/b, which was not found, kept\n"
         "./essay-v1.txt is a copy of photos/essay.txt, which was not found, kept\n"},
        {"mount point removed, other disks mounted beside it",
         [](const std::string& abs) {
             // The tree is catalogued as if it lived on a disk mounted at mnt/disk. Moving it back
             // leaves an empty mount point beside mnt/other-disk.
             ASSERT_EQ(directory_move_over("photos", "mnt/disk"), 0);
             ASSERT_EQ(run_tarnsift({"-c", native_path(abs + "/mnt/disk")}).status, 0);
             ASSERT_EQ(rename("mnt/disk", "photos"), 0);
         },
         ".",
         {"-v", abs + "/photos", "-k"},
         {"photos/2019/a", "photos/2019/b", "photos/essay.txt"},
         {},
         abs + "/photos/2019/a is a copy of " + abs + "/mnt/disk/2019/a, which was not found, kept\n" + abs +
             "/photos/2019/b is a copy of " + abs + "/mnt/disk/2019/b, which was not found, kept\n" + abs +
             "/photos/essay.txt is a copy of " + abs + "/mnt/disk/essay.txt, which was not found, kept\n"},
        {"directory emptied by the run's own deletions",
         [](const std::string& abs) {
             file_write("keep/b", "beta");
             ASSERT_EQ(run_tarnsift({"-c", native_path(abs + "/keep")}).status, 0);
             // Without -k this -a records photos/2019/b as a duplicate of keep/b but deletes
             // nothing.
             ASSERT_EQ(run_tarnsift({"-a", native_path(abs + "/photos")}).status, 0);
             TempDirTest::make_dir("photos/moved");
             // Moving a out leaves photos/2019 holding only b, which the -k run deletes as a true
             // copy of keep/b.
             ASSERT_EQ(rename("photos/2019/a", "photos/moved/a"), 0);
         },
         ".",
         {"-v", abs + "/photos", "-k"},
         {"photos/moved/a", "photos/essay.txt", "keep/b"},
         {"photos/2019/b"},
         abs + "/photos/moved/a is a copy of " + abs + "/photos/2019/a, which was not found, kept\n"},
        // An empty folder alone does not tell a disk that is not mounted
        // from a tree moved out of it.
        {"tree moved out of an empty folder",
         [](const std::string& abs) {
             // mnt/disk is empty again after the tree moves back.
             ASSERT_EQ(rename("photos", "mnt/disk/photos"), 0);
             ASSERT_EQ(run_tarnsift({"-c", native_path(abs + "/mnt/disk/photos")}).status, 0);
             ASSERT_EQ(rename("mnt/disk/photos", "photos"), 0);
         },
         ".",
         {"-v", abs + "/photos", "-k"},
         {"photos/2019/a", "photos/2019/b", "photos/essay.txt"},
         {},
         abs + "/photos/2019/a is a copy of " + abs + "/mnt/disk/photos/2019/a, which was not found, kept\n" + abs +
             "/photos/2019/b is a copy of " + abs + "/mnt/disk/photos/2019/b, which was not found, kept\n" + abs +
             "/photos/essay.txt is a copy of " + abs + "/mnt/disk/photos/essay.txt, which was not found, kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_link && !SYMBOLIC_LINKS)
            continue;
        // A previous case may have left the process in photos.
        ASSERT_EQ(chdir(abs.c_str()), 0);
        // Every case starts from an empty test directory and the same tree below.
        for (const std::string& name : names_in("."))
            TempDirTest::remove_tree(abs + "/" + name);
        write_file("photos/2019/a", "alpha");
        write_file("photos/2019/b", "beta");
        write_file("photos/essay.txt", "the essay");
        make_dir("mnt/disk");
        make_dir("mnt/other-disk/data");
        // A failed ASSERT inside the lambda returns only from the lambda, so this test keeps going
        // after it.
        c.before(abs);
        ASSERT_EQ(chdir(c.run_in), 0);
        // Paths as this system writes them; the messages name them so.
        std::vector<std::string> args;
        for (const std::string& arg : c.args)
            args.push_back(native_path(arg));
        RunResult run = run_tarnsift(args);
        // The process returns before the checks, since present and absent are relative to the test
        // directory.
        ASSERT_EQ(chdir(abs.c_str()), 0);
        EXPECT_EQ(run.status, 0);
        // Each expected message list gets its count line built from the same lines.
        EXPECT_EQ(run.err, with_kept_count(native_path(c.err)));
        for (const std::string& path : c.present)
            EXPECT_TRUE(exists(path)) << path;
        for (const std::string& path : c.absent)
            EXPECT_FALSE(exists(path)) << path;
    }
}

TEST_F(Safety, DeleteTakesOnlyATrueCopy)
{
    // A catalogue whose record shares the digest of "abc" with a file holding
    // other bytes, as a planted MD5 collision would; and one whose file is
    // on another machine, trusted by the user's word.
    write_file("kept", "not abc at all");
    // The record "kept" carries the digest of "abc" while the file holds other bytes.
    // "/elsewhere/g" names a path that does not exist here.
    write_file("current.db", std::string("kept*") + MD5_ABC + "\n/elsewhere/g*" + MD5_GHI + "\n");
    write_file("tree/a", "abc");
    write_file("tree/g", "ghi");
    const std::vector<std::string> args = {"-v", "tree", "-k", "--trust-digests"};
    RunResult run = run_tarnsift(args);
    EXPECT_EQ(run.status, 0);
    // tree/a is checked against the bytes of kept and kept. With --trust-digests, tree/g is
    // deleted on its digest alone, as its record is missing.
    EXPECT_EQ(run.err, native_path("tree/a") + " has the digest of kept but other contents, kept\n" +
                           "deleted on the digest alone 1 duplicate whose recorded file is missing, as "
                           "--trust-digests asks (" + native_path("tree/g") + ", a copy of /elsewhere/g)\n");
    EXPECT_TRUE(exists("tree/a"));
    EXPECT_TRUE(exists("kept"));
    EXPECT_FALSE(exists("tree/g"));
    EXPECT_EQ(mask_elapsed(read_file("found.log")),
              log_header(args) + native_path("tree/a") + " is a duplicate of kept\n" + native_path("tree/g") +
                  " is a duplicate of /elsewhere/g\ndeleted " + native_path("tree/g") + "\n" +
                  scan_block("New", "current", "tree", {2, 1, 2, 1, "6 B by the duplicates; 3 B freed"}));
}

TEST_F(Safety, LinksAreNeitherFollowedNorDigested)
{
    if (!SYMBOLIC_LINKS)
        GTEST_SKIP() << "the tests make no symbolic links or FIFOs on Windows";
    write_file("photos/a", "abc");
    write_file("photos/sub/b", "def");
    ASSERT_EQ(symlink("a", "photos/link_to_a"), 0);
    ASSERT_EQ(symlink("sub", "photos/link_to_sub"), 0);
    // Following this link from photos/sub would loop back to photos without end.
    ASSERT_EQ(symlink("..", "photos/sub/loop"), 0);
    // A FIFO opened for reading would block the walk, so it must be neither read nor digested.
    ASSERT_EQ(mkfifo("photos/pipe", 0644), 0);
    RunResult run = run_tarnsift({"-c", "photos", "-k"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(mask_elapsed(read_file("current.log")),
              log_header({"-c", "photos", "-k"}) + scan_block("Added", "current", "photos", {2, 2, 0, 0}));
    // With -k none of the links or the pipe is deleted, though link_to_a points at a file.
    for (const char* path : {"photos/a", "photos/sub/b", "photos/link_to_a", "photos/link_to_sub", "photos/pipe"})
        EXPECT_TRUE(exists(path)) << path;
}

TEST_F(Safety, PathsTheDatabaseCannotHoldAreReportedNotRecorded)
{
#ifdef _WIN32
    GTEST_SKIP() << "\"*\" cannot be part of a file name on Windows";
#endif
    // "*" separates a path from its digest in the database, so "tree/a*b" cannot be stored. It
    // holds the same bytes as tree/c.
    write_file("tree/a*b", "abc");
    write_file("tree/c", "abc");
    write_file("tree/d", "def");
    RunResult run = run_tarnsift({"-c", "tree"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "the database cannot hold the path tree/a*b, file not recorded\n");
    // Only tree/c is recorded, so tree/a*b is neither catalogued nor flagged as its duplicate.
    EXPECT_EQ(read_file("current.db"), std::string("tree/c*") + MD5_ABC + "\ntree/d*" + MD5_DEF + "\n");
    // The database still loads whole.
    run = run_tarnsift({"-i", "current"});
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contains(run.out, "2 lines in database\nLoading and looking for new files\n"
                                  "in external database, please wait...\n2 lines in database\n"))
        << run.out;
}

}  // namespace
