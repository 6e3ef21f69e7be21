// When -k may delete a duplicate on its digest alone: its recorded file is
// missing, and the file-system table, the mount table or a removable disk's
// folder show that the disk it lies on is away, or the user trusts the
// catalogue with --trust-digests. Every other missing record is kept. The
// commands run in this process, the tables read from the test's own files
// (and, where the machine allows, from the real mount table after real mounts).
#include "commands/commands.h"
#include "e2e/run_log_support.h"
#include "scan/scan_tree.h"

#include <sched.h>
#include <sys/mount.h>

#include <functional>

namespace {

struct CommandRun {
    bool done = false;
    std::string err;
};

CommandRun verify_run(const std::string& path, const char* database, int switches)
{
    CommandRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.done = command_verify(path.c_str(), database, switches);
    run.err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return run;
}

void create_run(const std::string& path)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool done = command_create(path.c_str(), "current", 0);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done) << path;
}

// The line the walk ends with for n duplicates met with one decision, the
// first of them copy, recorded as record.
std::string decision_line(AbsentDecision decision, bool done, int n, const std::string& copy,
                          const std::string& record, const std::string& where)
{
    std::string files = std::to_string(n) + (n == 1 ? " duplicate" : " duplicates");
    std::string line;
    if (decision == ABSENT_KEEP)
        line = (done ? "kept " : "-k would keep ") + files +
               " whose recorded file is missing, as nothing shows that its disk is away";
    else
        line = (done ? "deleted on the digest alone " : "-k would delete on the digest alone ") + files +
               " whose recorded file is missing, ";
    if (decision == ABSENT_NOT_MOUNTED)
        line += "as the disk of " + where + ", listed in the file-system table, is not mounted";
    if (decision == ABSENT_LABEL_GONE)
        line += "as the removable disk of " + where + " is not attached";
    if (decision == ABSENT_TRUSTED)
        line += "as --trust-digests asks";
    return line + " (" + copy + ", a copy of " + record + (n > 1 ? ", and others" : "") + ")\n";
}

// A fresh directory; the tables the rule reads point at files in it.
class AbsentRecord : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        saved_ = platform_storage_settings();
        StorageSettings settings;
        settings.fstab = dir() + "/fstab";
        settings.mount_table = dir() + "/mountinfo";
        settings.device_links = dir() + "/dev-disk";
        settings.removable_roots = {dir() + "/media"};
        platform_storage_settings_set(settings);
        tables("", "");
    }

    void TearDown() override
    {
        platform_storage_settings_set(saved_);
        TempDirTest::TearDown();
    }

public:
    // The file-system table, and what is mounted besides the root.
    void tables(const std::string& fstab, const std::string& mounted)
    {
        write_file("fstab", "# the test's own table\n/dev/tarnsift-root / ext4 defaults 0 1\n" + fstab);
        write_file("mountinfo", "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/tarnsift-root rw\n" + mounted);
    }

private:
    StorageSettings saved_;
};

// photos/a and photos/b, walked by every case, hold "alpha" and "beta".
void photos_write(const std::string& folder)
{
    file_write(folder + "/a", "alpha");
    file_write(folder + "/b", "beta");
}

void copy_to_photos(const std::string& folder)
{
    file_write("photos/a", file_read(folder + "/a"));
    file_write("photos/b", file_read(folder + "/b"));
}

TEST_F(AbsentRecord, DigestAloneDecidesOnlyForADiskShownToBeAway)
{
    const std::string abs = dir();
    const struct {
        const char* name;
        // Catalogues and changes the disk; answers the folder the records name.
        std::function<std::string(AbsentRecord*)> setup;
        int switches;  // besides -k
        AbsentDecision decision;
        std::string where;
        const char* run_in = ".";
        const char* walked = nullptr;  // null: the absolute path of photos
        const char* database = "current";
    } cases[] = {
        {"moved folder",
         [&](AbsentRecord*) {
             photos_write("inbox/trip");
             create_run(abs + "/inbox");
             EXPECT_EQ(rename("inbox/trip", "photos"), 0);
             return abs + "/inbox/trip";
         },
         0, ABSENT_KEEP, ""},
        {"moved tree",
         [&](AbsentRecord*) {
             photos_write("inbox");
             create_run(abs + "/inbox");
             EXPECT_EQ(rename("inbox", "photos"), 0);
             return abs + "/inbox";
         },
         0, ABSENT_KEEP, ""},
        {"same disk at another mount point",
         [&](AbsentRecord* test) {
             photos_write("mnt/usb");
             create_run(abs + "/mnt/usb");
             EXPECT_EQ(rename("mnt/usb", "photos"), 0);
             TempDirTest::make_dir("mnt/usb");
             test->tables("tarnsift-usb " + abs + "/mnt/usb tmpfs noauto 0 0\n",
                          "40 21 0:90 / " + abs + "/photos rw - tmpfs tarnsift-usb rw\n");
             return abs + "/mnt/usb";
         },
         0, ABSENT_KEEP, ""},
        {"removed link",
         [&](AbsentRecord*) {
             photos_write("photos");
             EXPECT_EQ(symlink("photos", "link"), 0);
             create_run(abs + "/link");
             EXPECT_EQ(remove("link"), 0);
             return abs + "/link";
         },
         0, ABSENT_KEEP, ""},
        {"record holding ..",
         [&](AbsentRecord*) {
             photos_write("photos");
             TempDirTest::make_dir("work/unpack");
             create_run(abs + "/work/unpack/../../photos");
             EXPECT_EQ(rmdir("work/unpack"), 0);
             return abs + "/work/unpack/../../photos";
         },
         SWITCH_TRUST_DIGESTS, ABSENT_KEEP, ""},
        {"stray file in the mount point of a disk not mounted",
         [&](AbsentRecord* test) {
             photos_write("mnt/disk");
             create_run(abs + "/mnt/disk");
             copy_to_photos("mnt/disk");
             EXPECT_EQ(rename("mnt/disk/a", "mnt/disk/stray"), 0);
             EXPECT_EQ(remove("mnt/disk/b"), 0);
             test->tables("LABEL=archive " + abs + "/mnt/disk ext4 noauto 0 2\n", "");
             return abs + "/mnt/disk";
         },
         0, ABSENT_KEEP, ""},
        {"disk of the file-system table not mounted",
         [&](AbsentRecord* test) {
             photos_write("mnt/disk");
             create_run(abs + "/mnt/disk");
             copy_to_photos("mnt/disk");
             TempDirTest::remove_tree(abs + "/mnt/disk");
             TempDirTest::make_dir("mnt/disk");
             test->tables("LABEL=archive " + abs + "/mnt/disk ext4 noauto 0 2\n", "");
             return abs + "/mnt/disk";
         },
         0, ABSENT_NOT_MOUNTED, abs + "/mnt/disk"},
        {"removable disk whose label is gone",
         [&](AbsentRecord*) {
             photos_write("media/alice/STICK");
             create_run(abs + "/media/alice/STICK");
             copy_to_photos("media/alice/STICK");
             TempDirTest::remove_tree(abs + "/media/alice/STICK");
             return abs + "/media/alice/STICK";
         },
         0, ABSENT_LABEL_GONE, abs + "/media/alice/STICK"},
        {"removable disk mounted by hand elsewhere",
         [&](AbsentRecord* test) {
             photos_write("media/alice/STICK");
             create_run(abs + "/media/alice/STICK");
             copy_to_photos("media/alice/STICK");
             TempDirTest::remove_tree(abs + "/media/alice/STICK");
             test->tables("", "41 21 8:17 / " + abs + "/mnt/STICK rw - vfat /dev/sdb1 rw\n");
             return abs + "/media/alice/STICK";
         },
         0, ABSENT_KEEP, ""},
        {"--trust-digests",
         [&](AbsentRecord*) {
             photos_write("other");
             create_run(abs + "/other");
             copy_to_photos("other");
             TempDirTest::remove_tree(abs + "/other");
             return abs + "/other";
         },
         SWITCH_TRUST_DIGESTS, ABSENT_TRUSTED, ""},
        {"relative record",
         [&](AbsentRecord*) {
             photos_write("photos");
             create_run("photos");
             TempDirTest::make_dir("elsewhere");
             return std::string("photos");
         },
         SWITCH_TRUST_DIGESTS, ABSENT_KEEP, "", "elsewhere", "../photos", "../current"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chdir(abs.c_str()), 0);
        for (const std::string& name : names_in("."))
            TempDirTest::remove_tree(abs + "/" + name);
        tables("", "");
        const std::string folder = c.setup(this);
        ASSERT_EQ(chdir(c.run_in), 0);
        const std::string walked = c.walked != nullptr ? c.walked : abs + "/photos";
        const std::string copy_a = walked + "/a";
        const std::string copy_b = walked + "/b";
        const std::string record_a = folder + "/a";
        const std::string record_b = folder + "/b";

        // The dry run says what -k would do, and does nothing.
        CommandRun dry = verify_run(walked, c.database, c.switches);
        EXPECT_TRUE(dry.done);
        EXPECT_EQ(dry.err, decision_line(c.decision, false, 2, copy_a, record_a, c.where));
        EXPECT_TRUE(entry_exists(copy_a) && entry_exists(copy_b));

        CommandRun run = verify_run(walked, c.database, c.switches | SWITCH_DELETE_DUPLICATES);
        EXPECT_TRUE(run.done);
        bool deleted = c.decision != ABSENT_KEEP;
        std::string kept_lines = deleted ? "" : copy_a + " is a copy of " + record_a + ", which was not found, kept\n" +
                                                    copy_b + " is a copy of " + record_b +
                                                    ", which was not found, kept\n";
        EXPECT_EQ(run.err, kept_lines + decision_line(c.decision, true, 2, copy_a, record_a, c.where));
        EXPECT_EQ(entry_exists(copy_a), !deleted);
        EXPECT_EQ(entry_exists(copy_b), !deleted);
        std::string log = file_read("found.log");
        EXPECT_EQ(contains(log, copy_a + " is a duplicate of " + record_a + "\n" +
                                    (deleted ? "deleted " + copy_a + "\n" : "") + copy_b + " is a duplicate of " +
                                    record_b + "\n" + (deleted ? "deleted " + copy_b + "\n" : "") + "\n"),
                  true)
            << log;
        EXPECT_TRUE(contains(log, std::string("      Deleted:   ") + (deleted ? "2" : "0") + "\n")) << log;
    }
    ASSERT_EQ(chdir(abs.c_str()), 0);
}

// The same rule on real mounts, in a mount namespace of the test's own so
// that nothing is left mounted on the machine whatever happens.
TEST_F(AbsentRecord, RealMountsUnmountedOrMountedElsewhere)
{
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs a mount namespace of its own and tmpfs mounts (root, or CAP_SYS_ADMIN): "
                     << strerror(errno);
    const std::string abs = dir();
    StorageSettings settings = platform_storage_settings();
    settings.mount_table = "/proc/self/mountinfo";
    platform_storage_settings_set(settings);
    write_file("fstab", "tarnsift-gone " + abs + "/mnt/disk tmpfs noauto 0 0\ntarnsift-usb " + abs +
                            "/mnt/usb tmpfs noauto 0 0\n");

    // A disk of the table, catalogued while mounted, then unmounted: its copies go.
    make_dir("mnt/disk");
    ASSERT_EQ(mount("tarnsift-gone", "mnt/disk", "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    photos_write("mnt/disk");
    create_run(abs + "/mnt/disk");
    copy_to_photos("mnt/disk");
    ASSERT_EQ(umount("mnt/disk"), 0);
    CommandRun run = verify_run(abs + "/photos", "current", SWITCH_DELETE_DUPLICATES);
    EXPECT_EQ(run.err, decision_line(ABSENT_NOT_MOUNTED, true, 2, abs + "/photos/a", abs + "/mnt/disk/a",
                                     abs + "/mnt/disk"));
    EXPECT_FALSE(entry_exists("photos/a"));
    EXPECT_FALSE(entry_exists("photos/b"));

    // The same disk catalogued at one mount point and now mounted at another:
    // its files are walked as copies of themselves, and stay.
    make_dir("store");
    make_dir("mnt/usb");
    ASSERT_EQ(mount("tarnsift-usb", "store", "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    photos_write("store");
    ASSERT_EQ(mount("store", "mnt/usb", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    create_run(abs + "/mnt/usb");
    ASSERT_EQ(umount("mnt/usb"), 0);
    run = verify_run(abs + "/store", "current", SWITCH_DELETE_DUPLICATES);
    EXPECT_TRUE(contains(run.err, decision_line(ABSENT_KEEP, true, 2, abs + "/store/a", abs + "/mnt/usb/a", "")))
        << run.err;
    EXPECT_TRUE(entry_exists("store/a"));
    EXPECT_TRUE(entry_exists("store/b"));
    ASSERT_EQ(umount("store"), 0);
}

}  // namespace
