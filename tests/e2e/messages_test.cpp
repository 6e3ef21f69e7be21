// Messages a newcomer meets first: each still starts as it always did, so
// that scripts matching it still do, and goes on to name the file or path and
// the system's reason.
#include "e2e/run_log_support.h"

namespace {

TEST_F(TempDirTest, MessagesNameWhatAndWhere)
{
    write_file("tree/a", "abc");
    make_dir("logdir.log");
    const std::string deep = "tree/" + std::string(200, 'd') + "/" + std::string(60, 'e');  // 266 characters
    write_file(deep + "/f", "deep");
    const struct {
        std::vector<std::string> args;
        bool with_database;  // current.db holds tree/a
        int status;
        const char* start;   // the message as it was
        std::string err;
    } cases[] = {
        {{"-c", "photoz"}, false, 1, "failed to scan the path: error 0x",
         "failed to scan the path: " + reason(CODE_NO_FILE, "photoz") + "\n"},
        {{"-a", "tree"}, false, 255, "cannot open the database file",
         "cannot open the database file current.db: " + reason(CODE_NO_FILE) + "\n"},
        {{"-i", "friend.db"}, true, 255, "cannot open the database file",
         "cannot open the database file friend.db: " + reason(CODE_NO_FILE) + "\n"},
        {{"-o", "-d", "none"}, false, 1, "backup failed: error 0x",
         "backup failed: " + reason(CODE_NO_FILE, "none.db") + ": there is no such database\n"},
        {{"-c", "tree", "-d", "logdir"}, false, 1, "cannot create the log file",
         "cannot create the log file logdir.log: " + reason(CODE_IS_DIRECTORY) + "\n"},
        {{"-v", "tree"}, true, 0, "the path has exceeded the max length",
         "the path has exceeded the max length: " + native_path(deep) + "\nresults won't be reliable\n"},
        {{"-c", "tree", "-d", "no/db"}, false, 1, "cannot lock the database with",
         "cannot lock the database with no/db.lock: " + reason(CODE_NO_DIRECTORY) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        if (c.with_database)
            write_file("current.db", native_path("tree/a*") + MD5_ABC + "\n");
        else
            remove("current.db");
        RunResult run = run_tarnsift(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind(c.start, 0), 0u) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
