#include "scan/scan_walk.h"

#include <cstdio>

static const char TOO_LONG[] = "the path has exceeded the max length\nresults won't be reliable\n";

static std::string scan_failure(int err)
{
    char text[64];
    snprintf(text, sizeof text, "failed to scan the path: error 0x%x\n", static_cast<unsigned>(err));
    return text;
}

// Lists the directory just opened into a new level. 0 or errno.
static int level_push(Walker* walker, std::shared_ptr<WalkDirectory> directory)
{
    WalkLevel level;
    int err = platform_directory_list(&directory->handle.value, &level.entries);
    if (err != 0)
        return err;
    // A directory whose file system cannot be asked is not trusted.
    if (walker->volumes && platform_volume_trust(&directory->handle.value, &directory->volume) != 0)
        directory->volume.trusted = false;
    level.directory = std::move(directory);
    walker->stack.push_back(std::move(level));
    return 0;
}

bool walker_start(Walker* walker, const char* path, size_t limit)
{
    walker->limit = limit;
    walker->stack.clear();
    auto directory = std::make_shared<WalkDirectory>();
    directory->path = path;
    if (directory->path.size() + 5 > limit) {
        fputs(TOO_LONG, stderr);
        return false;
    }
    int err = platform_directory_open_path(path, &directory->handle.value);
    if (err == 0)
        err = level_push(walker, std::move(directory));
    if (err != 0) {
        fputs(scan_failure(err).c_str(), stderr);
        return false;
    }
    return true;
}

bool walker_next(Walker* walker, WalkStep* step)
{
    while (!walker->stack.empty()) {
        WalkLevel& level = walker->stack.back();
        if (level.next == level.entries.size()) {
            walker->stack.pop_back();
            continue;
        }
        const DirectoryEntry& entry = level.entries[level.next++];
        if (entry.kind == ENTRY_OTHER)
            continue;
        // The separator is always added, even after a path that ends with one.
        const std::string& parent = level.directory->path;
        size_t length = parent.size() + 1 + entry.name.size();
        if (length > SCAN_PATH_MAX) {
            step->kind = STEP_MESSAGE;
            step->message = TOO_LONG;
            return true;
        }
        if (entry.kind == ENTRY_FILE) {
            step->kind = STEP_FILE;
            step->directory = level.directory;
            step->name = entry.name;
            step->inode = entry.inode;
            step->path.assign(parent).append(1, PATH_SEPARATOR).append(entry.name);
            return true;
        }
        // A subdirectory is walked at once, before the entries after it. It
        // is opened through its parent and never through a link, so one put
        // in its place since the parent was listed is refused, not followed.
        step->kind = STEP_MESSAGE;
        if (length + 5 > walker->limit) {
            step->message = TOO_LONG;
            return true;
        }
        auto directory = std::make_shared<WalkDirectory>();
        directory->path.assign(parent).append(1, PATH_SEPARATOR).append(entry.name);
        int err = platform_directory_open(&level.directory->handle.value, entry.name.c_str(),
                                          &directory->handle.value);
        if (err == 0)
            err = level_push(walker, std::move(directory));  // level is no longer valid
        if (err != 0) {
            step->message = scan_failure(err);
            return true;
        }
        step->kind = STEP_DIRECTORY;
        return true;
    }
    return false;
}
