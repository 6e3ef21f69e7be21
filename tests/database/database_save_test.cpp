/*
 * Tests of saving a DigestIndex. database_begin_write, index_save and database_commit_write are
 * called in that order on one ScopedWrite. A saved index loads back into a tree of the same shape.
 * Paths the format cannot read back are left out and reported on stderr. A file that cannot be
 * created is reported with its reason. A 20,000-deep chain loads, saves and is released on a
 * thread with a 256 KiB stack. shape_of compares trees by their pre-order, since a search tree is
 * fixed by the pre-order of its keys.
 */
#include "database_test_support.h"

#include <pthread.h>

#include <cstring>
#include <random>

namespace {

Digest random_digest(std::mt19937& random)
{
    Digest digest;
    // Each byte keeps the low 8 bits of one draw from the generator.
    for (auto& byte : digest.bytes)
        byte = static_cast<unsigned char>(random());
    return digest;
}

// The tree as text: its pre-order, which determines a search tree whole.
std::string shape_of(const DigestIndex& index)
{
    std::string shape;
    std::vector<uint32_t> order(index.count);
    // Reported through EXPECT inside the helper, so a failed walk still lets the comparison run.
    EXPECT_TRUE(index_preorder(&index, order.data()));
    char text[33];
    for (uint32_t number : order) {
        const DigestNode* node = index_node(&index, number);
        digest_to_hex(node->digest, text);
        shape += std::string(node->path) + " " + text + "\n";
    }
    return shape;
}

// Saves the index to file_name; the answer of index_save, and what stderr got.
bool save(const DigestIndex& index, const std::string& file_name, std::string* err = nullptr)
{
    testing::internal::CaptureStderr();
    ScopedWrite output;
    // The three steps are joined with &&, so a failing step skips the rest and save answers false.
    bool saved = database_begin_write(file_name.c_str(), &output.value) &&
                 index_save(&output.value, &index) && database_commit_write(&output.value);
    std::string captured = testing::internal::GetCapturedStderr();
    if (err != nullptr)
        *err = captured;
    return saved;
}

LoadResult load_quietly(const std::string& name, DigestIndex* index)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LoadResult result = load_database(name.c_str(), index);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return result;
}

}  // namespace

class SaveDatabaseTest : public DatabaseDirTest {};

TEST_F(SaveDatabaseTest, SavedIndexLoadsBackInTheSameShape)
{
    // A fixed seed, so every run inserts the same 3000 digests.
    std::mt19937 random(31);
    DigestIndex index;
    for (int i = 0; i < 3000; ++i) {
        // The paths hold blanks and tabs, but never at the start and never a star, so every one is
        // storable.
        std::string path = "tree/dir " + std::to_string(i % 17) + "/file\t" + std::to_string(i);
        index_find_or_insert(&index, random_digest(random), path.c_str());
    }
    std::string err;
    ASSERT_TRUE(save(index, path("round.db"), &err));
    EXPECT_EQ(err, "");
    DigestIndex loaded;
    LoadResult result = load_quietly(path("round"), &loaded);
    EXPECT_EQ(result.records, 3000);
    EXPECT_FALSE(result.corrupt);
    // Equal pre-orders mean that reinserting the records in their saved order rebuilt exactly the
    // same tree.
    EXPECT_EQ(shape_of(loaded), shape_of(index));
    index_release(&loaded);
    index_release(&index);

    // An empty index writes an empty file.
    ASSERT_TRUE(save(index, path("empty.db")));
    EXPECT_EQ(read_file(path("empty.db")), "");
}

TEST(PathStorable, OnlyPathsThatReadBackTheSame)
{
    // The rules: not empty, at most 1023 characters, no star anywhere, and no blank, tab or line
    // break at the start. A blank later in the path is allowed.
    EXPECT_TRUE(database_path_storable("tree/a b"));
    EXPECT_TRUE(database_path_storable("tree/ a"));
    EXPECT_FALSE(database_path_storable("tree/a*b"));
    EXPECT_FALSE(database_path_storable(" tree/a"));
    EXPECT_FALSE(database_path_storable("\ttree/a"));
    EXPECT_FALSE(database_path_storable("\ntree"));
    EXPECT_FALSE(database_path_storable(""));
    EXPECT_TRUE(database_path_storable(std::string(1023, 'a').c_str()));
    EXPECT_FALSE(database_path_storable(std::string(1024, 'a').c_str()));
}

TEST_F(SaveDatabaseTest, UnstorablePathsAreLeftOutAndReported)
{
    DigestIndex index;
    const char* paths[] = {"keep/one", "star*in/name", " leading blank", "\nleading line break",
                           "keep/two", ""};
    std::string too_long(1024, 'L');
    std::string longest(1023, 'k');
    Digest digest;
    for (const char* p : paths) {
        // Byte 0 is stepped before every insert, so each path gets its own digest. keep/one,
        // keep/two and longest take the first, fifth and eighth steps, which the hex checks below
        // look for.
        ++digest.bytes[0];
        index_find_or_insert(&index, digest, p);
    }
    ++digest.bytes[0];
    index_find_or_insert(&index, digest, too_long.c_str());
    ++digest.bytes[0];
    index_find_or_insert(&index, digest, longest.c_str());
    std::string err;
    ASSERT_TRUE(save(index, path("left.db"), &err));
    // The empty path's report begins with the blank before "cannot". Paths of 1023 characters are
    // kept.
    EXPECT_EQ(err, "star*in/name cannot be stored in the database, left out\n"
                   " leading blank cannot be stored in the database, left out\n"
                   "\nleading line break cannot be stored in the database, left out\n"
                   " cannot be stored in the database, left out\n" +
                   too_long + " cannot be stored in the database, left out\n");
    index_release(&index);

    DigestIndex loaded;
    LoadResult result = load_quietly(path("left"), &loaded);
    EXPECT_FALSE(result.corrupt);
    // Only the three storable paths reach the file, and the lines left out do not make it look
    // corrupt.
    EXPECT_EQ(result.records, 3);
    std::string shape = shape_of(loaded);
    EXPECT_NE(shape.find("keep/one 01"), std::string::npos);
    EXPECT_NE(shape.find("keep/two 05"), std::string::npos);
    EXPECT_NE(shape.find(longest + " 08"), std::string::npos);
    index_release(&loaded);
}

TEST_F(SaveDatabaseTest, CannotCreateNamesTheFileAndTheError)
{
    DigestIndex index;
    index_find_or_insert(&index, Digest{}, "a");
    std::string err;
    EXPECT_FALSE(save(index, path("no/such/dir.db"), &err));
    // The missing no/such directory gives CODE_NO_DIRECTORY's reason after the full file name.
    EXPECT_EQ(err, "cannot create the database file " + path("no/such/dir.db") + ": " + reason(CODE_NO_DIRECTORY) + "\n");
    index_release(&index);
}

namespace {

// Filled in by chain_job and read by the test after pthread_join, which orders the thread's writes
// before the reads.
struct ChainJob {
    std::string name;       // database name, without ".db"
    LoadResult result;
    bool saved = false;
    size_t saved_size = 0;  // bytes of the saved copy
};

// Loads the ascending database, saves it and releases it, all on a thread
// whose stack a recursive walk of the 20,000-deep chain would overflow.
void* chain_job(void* argument)
{
    auto* job = static_cast<ChainJob*>(argument);
    DigestIndex index;
    // The loader's stdout goes to the capture the test started before creating the thread.
    job->result = load_database(job->name.c_str(), &index);
    std::string copy = job->name + "-copy.db";
    ScopedWrite output;
    job->saved = database_begin_write(copy.c_str(), &output.value) && index_save(&output.value, &index) &&
                 database_commit_write(&output.value);
    index_release(&index);
    return nullptr;
}

}  // namespace

TEST_F(SaveDatabaseTest, AscendingChainLoadsSavesAndReleasesOnASmallStack)
{
    const int records = 20000;
    std::string content;
    char text[33];
    // Only bytes 14 and 15 vary, and they hold i high byte first, so the digests ascend in file
    // order. Each one is larger than every digest before it, and the tree becomes a single
    // 20,000-long chain.
    for (int i = 0; i < records; ++i) {
        Digest digest;
        digest.bytes[14] = static_cast<unsigned char>(i >> 8);
        digest.bytes[15] = static_cast<unsigned char>(i);
        digest_to_hex(digest, text);
        content += "dir/file" + std::to_string(i) + "*" + text + "\n";
    }
    write_file(path("chain.db"), content);

    ChainJob job;
    job.name = path("chain");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB, the small stack on which recursion 20,000 deep would overflow.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    // Started before the thread exists, so everything the load prints is caught.
    testing::internal::CaptureStdout();
    ASSERT_EQ(pthread_create(&thread, &attributes, chain_job, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Loading database, please wait...\n20000 lines in database\n");
    EXPECT_EQ(job.result.records, records);
    EXPECT_FALSE(job.result.corrupt);
    EXPECT_TRUE(job.saved);
    // Pre-order of a chain is the file's own order.
    EXPECT_EQ(read_file(path("chain-copy.db")), content);
}
