/*
 * Decides what becomes of an index record whose file is missing: a record written or found during
 * this walk is kept, while for the rest its path is rebuilt from its root and the platform is
 * asked whether the path's storage is away, which picks the decision. Records are numbered by
 * their place among the index's node blocks, and records_found is kept only for the first
 * records_loaded of them. Each decision's tally keeps a count and its first example, and the
 * report prints one line per decision met.
 */
#include "scan/scan_walk.h"

#include <cstdio>

namespace {

// The node's number in recording order, or -1 when it is not the index's.
int64_t node_number(const DigestIndex* index, const DigestNode* node)
{
    // The number of blocks that hold count nodes, rounded up; with count 0 no block is searched
    // and the answer is -1.
    size_t blocks = (static_cast<size_t>(index->count) + INDEX_NODES_PER_BLOCK - 1) >> INDEX_BLOCK_SHIFT;
    for (size_t block = 0; block < blocks; ++block) {
        const DigestNode* first = index->node_blocks[block];
        if (node >= first && node < first + INDEX_NODES_PER_BLOCK)
            return static_cast<int64_t>((block << INDEX_BLOCK_SHIFT) + static_cast<size_t>(node - first));
    }
    return -1;
}

}  // namespace

void absent_record_found(ScanWalk* walk, const DigestNode* record)
{
    int64_t number = node_number(walk->index, record);
    // Records numbered from records_loaded up were added during this walk and have no entry in
    // records_found.
    if (number >= 0 && number < static_cast<int64_t>(walk->records_loaded))
        walk->records_found[static_cast<size_t>(number)] = true;
}

bool absent_record_new(const ScanWalk* walk, const DigestNode* record)
{
    // A node outside the index gives -1, which is below any records_loaded, so it is not new.
    return node_number(walk->index, record) >= static_cast<int64_t>(walk->records_loaded);
}

// Rebuilds path from its root with runs of separators collapsed and "." names dropped, so
// "C:\a\\.\b" gives "C:\a\b"; a path without a root, or with any "..", gives false.
bool record_path_normal(const char* path, std::string* normal)
{
    size_t root = platform_path_root_length(path);
    if (root == 0)
        return false;
    normal->assign(path, root);
    size_t at = root;
    for (;;) {
        while (path[at] != '\0' && platform_path_separator(path[at]))
            ++at;
        if (path[at] == '\0')
            return true;
        size_t end = at;
        while (path[end] != '\0' && !platform_path_separator(path[end]))
            ++end;
        std::string name(path + at, end - at);
        at = end;
        if (name == ".")
            continue;
        if (name == "..")
            return false;
        // A root such as "C:\" already ends in a separator, so none is added before the first
        // name.
        if (!platform_path_separator(normal->back()))
            *normal += PATH_SEPARATOR;
        *normal += name;
    }
}

AbsentDecision absent_record_decide(ScanWalk* walk, const DigestNode* record, std::string* where)
{
    // A record this walk wrote, or whose file it found, was on a disk that
    // is here: its file is missing now because it was moved or deleted.
    int64_t number = node_number(walk->index, record);
    if (number < 0 || number >= static_cast<int64_t>(walk->records_loaded) ||
        walk->records_found[static_cast<size_t>(number)])
        return ABSENT_KEEP;
    std::string normal;
    if (!record_path_normal(record->path, &normal))
        return ABSENT_KEEP;
    // The platform writes into where the volume it found away; a case it does not answer leaves
    // the decision to the trust switch below.
    switch (platform_storage_away(normal.c_str(), where)) {
    case STORAGE_NOT_MOUNTED:
        return ABSENT_NOT_MOUNTED;
    case STORAGE_LABEL_GONE:
        return ABSENT_LABEL_GONE;
    case STORAGE_NO_VOLUME:
        return ABSENT_NO_VOLUME;
    case STORAGE_HERE:
        break;
    }
    // With the storage present, the record is deleted on its digest alone only when
    // --trust-digests was given.
    return (walk->switches & SWITCH_TRUST_DIGESTS) != 0 ? ABSENT_TRUSTED : ABSENT_KEEP;
}

void absent_tally(ScanWalk* walk, AbsentDecision decision, const char* copy, const char* record,
                  const std::string& where)
{
    AbsentTally& tally = walk->absent[decision];
    // The first duplicate of each decision is kept as the example the report names.
    if (tally.count++ == 0) {
        tally.copy = copy;
        tally.record = record;
        tally.where = where;
    }
}

void scan_report_absent(const ScanWalk* walk)
{
    // With deletion on, the lines tell what was done; without it, what -k would do.
    bool done = (walk->switches & SWITCH_DELETE_DUPLICATES) != 0;
    for (int kind = 0; kind < ABSENT_KINDS; ++kind) {
        const AbsentTally& tally = walk->absent[kind];
        if (tally.count == 0)
            continue;
        // One write per line: a status line on the terminal is erased once.
        std::string line;
        std::string files = std::to_string(tally.count) + (tally.count == 1 ? " duplicate" : " duplicates") +
                            " whose recorded file is missing";
        if (kind == ABSENT_KEEP)
            line = (done ? "kept " : "-k would keep ") + files + ", as nothing shows that its disk is away";
        else
            line = (done ? "deleted on the digest alone " : "-k would delete on the digest alone ") + files + ", ";
        switch (kind) {
        case ABSENT_NOT_MOUNTED:
            line += "as the disk of " + name_shown(tally.where) + ", listed in the file-system table, is not mounted";
            break;
        case ABSENT_LABEL_GONE:
            line += "as the removable disk of " + name_shown(tally.where) + " is not attached";
            break;
        case ABSENT_NO_VOLUME:
            line += "as " + name_shown(tally.where) + " has no volume";
            break;
        case ABSENT_TRUSTED:
            line += "as --trust-digests asks";
            break;
        default:
            break;
        }
        line += " (" + name_shown(tally.copy) + ", a copy of " + name_shown(tally.record) +
                (tally.count > 1 ? ", and others" : "") + ")\n";
        fputs(line.c_str(), stderr);
    }
}
