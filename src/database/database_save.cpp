/*
 * Reports failures of starting and committing a database write and of taking a backup, each naming
 * the files and the reason, and writes a whole index to a pending write. index_save works out the
 * preorder first, then writes each record as path and hexadecimal digest through a RecordWriter,
 * stopping at the first failed write and flushing only when every write succeeded.
 */
#include "database/record_writer.h"

#include <cstdio>
#include <cstdlib>

bool database_begin_write(const char* path, PendingWrite* output)
{
    int err = platform_begin_write(path, output);
    if (err != 0) {
        fprintf(stderr, "cannot create the database file %s: %s\n", name_shown(path).c_str(), error_reason(err).c_str());
        return false;
    }
    return true;
}

bool database_commit_write(PendingWrite* output)
{
    // Copied before the commit, so the message does not depend on what the commit leaves in
    // output.
    std::string target = output->target;
    int err = platform_commit_write(output);
    if (err != 0) {
        fprintf(stderr, "cannot save the database file %s: %s\n", name_shown(target).c_str(), error_reason(err).c_str());
        return false;
    }
    return true;
}

void database_backup_failed(const char* name, int err)
{
    std::string database = database_file_name(name);
    FileIdentity identity;
    // Only when the copy failed on a missing file and the database itself is missing is the
    // database called missing; any other missing file gets the message naming both files.
    if (platform_error_missing(err) && platform_error_missing(platform_file_identity(database.c_str(), &identity))) {
        fprintf(stderr, "backup failed: %s: there is no such database\n",
                error_reason(err, name_shown(database)).c_str());
        return;
    }
    std::string files = name_shown(database) + " to " + name_shown(database_backup_name(name));
    fprintf(stderr, "backup failed: %s\n", error_reason(err, files).c_str());
}

int database_backup(const char* name)
{
    return platform_copy_file(database_file_name(name).c_str(), database_backup_name(name).c_str());
}

int database_backup_begin(const char* name, PendingWrite* copy)
{
    return platform_copy_file_begin(database_file_name(name).c_str(), database_backup_name(name).c_str(), copy);
}

namespace {

// How many records ahead of the one written the save fetches paths.
constexpr uint32_t SAVE_AHEAD = 8;

}  // namespace

bool index_save(PendingWrite* output, const DigestIndex* index)
{
    RecordWriter writer;
    // The order is worked out whole before anything is written.
    auto* order = static_cast<uint32_t*>(malloc((index->count > 0 ? index->count : 1) * sizeof(uint32_t)));
    // All three failures give one message, with the reason platform_error_no_memory gives.
    if (order == nullptr || !index_preorder(index, order) || !record_writer_open(&writer, output)) {
        free(order);
        record_writer_close(&writer);
        fprintf(stderr, "cannot write the database file %s: %s\n", name_shown(output->target).c_str(),
                error_reason(platform_error_no_memory()).c_str());
        return false;
    }
    char digest_text[33];
    bool written = true;
    platform_progress_begin(PROGRESS_SAVE, output->target.c_str());
    ProgressState* progress = platform_progress();
    for (uint32_t i = 0; written && i < index->count; ++i) {
        // The order jumps about the index: ask for the node of a record a few
        // places ahead, and for the path of a nearer one, whose node is in by then.
        if (i + 2 * SAVE_AHEAD < index->count)
            __builtin_prefetch(index_node(index, order[i + 2 * SAVE_AHEAD]));
        if (i + SAVE_AHEAD < index->count)
            __builtin_prefetch(index_node(index, order[i + SAVE_AHEAD])->path);
        const DigestNode* node = index_node(index, order[i]);
        digest_to_hex(node->digest, digest_text);
        written = record_writer_put(&writer, node->path, digest_text);
        if (progress != nullptr && (i + 1) % PROGRESS_RECORDS == 0) {
            progress->records = i + 1;
            platform_progress_tick();
        }
    }
    // The flush is skipped after a failed put, so written reports the first failure.
    if (written)
        written = record_writer_flush(&writer);
    record_writer_close(&writer);
    free(order);
    return written;
}
