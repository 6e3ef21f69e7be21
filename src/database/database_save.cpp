#include "database/record_writer.h"

#include <cerrno>
#include <cstdio>
#include <vector>

bool database_begin_write(const char* path, PendingWrite* output)
{
    int err = platform_begin_write(path, output);
    if (err != 0) {
        fprintf(stderr, "cannot create the database file %s: error 0x%x\n", path, err);
        return false;
    }
    return true;
}

bool database_commit_write(PendingWrite* output)
{
    std::string target = output->target;
    int err = platform_commit_write(output);
    if (err != 0) {
        fprintf(stderr, "cannot save the database file %s: error 0x%x\n", target.c_str(), err);
        return false;
    }
    return true;
}

int database_backup(const char* name)
{
    return platform_copy_file(database_file_name(name).c_str(), database_backup_name(name).c_str());
}

bool index_save(PendingWrite* output, const DigestIndex* index)
{
    RecordWriter writer;
    if (!record_writer_open(&writer, output)) {
        fprintf(stderr, "cannot write the database file %s: error 0x%x\n", output->target.c_str(), ENOMEM);
        return false;
    }
    // Pre-order over an explicit stack: a node, its lower subtree, then its
    // higher subtree. A database loaded in sorted order is one long chain.
    std::vector<const DigestNode*> pending;
    if (index->root != nullptr)
        pending.push_back(index->root);
    char digest_text[33];
    bool written = true;
    while (written && !pending.empty()) {
        const DigestNode* node = pending.back();
        pending.pop_back();
        digest_to_hex(node->digest, digest_text);
        written = record_writer_put(&writer, node->path, digest_text);
        if (node->higher != nullptr)
            pending.push_back(node->higher);
        if (node->lower != nullptr)
            pending.push_back(node->lower);
    }
    if (written)
        written = record_writer_flush(&writer);
    record_writer_close(&writer);
    return written;
}
