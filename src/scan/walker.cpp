#include "scan/scan_walk.h"

#include <cstdio>
#include <cstring>

// Messages name the path and, made on the walking thread, are printed when
// applied in walk order.
static std::string too_long(const std::string& path)
{
    return "the path has exceeded the max length: " + name_shown(path) + "\nresults won't be reliable\n";
}

static std::string scan_failure(const std::string& path, int err)
{
    return "failed to scan the path: " + error_reason(err, name_shown(path)) + "\n";
}

// Lists the directory just opened into a new level. 0 or errno.
static int level_push(Walker* walker, std::shared_ptr<WalkDirectory> directory, const VolumeTrust* parent)
{
    WalkLevel level;
    int err = platform_directory_list(&directory->handle.value, &level.entries);
    if (err != 0)
        return err;
    // A directory whose file system cannot be asked is not trusted.
    if (walker->volumes && platform_volume_trust(&directory->handle.value, parent, &directory->volume) != 0)
        directory->volume.trusted = false;
    level.directory = std::move(directory);
    walker->stack.push_back(std::move(level));
    return 0;
}

// path without the separators it ends with ("photos/" as shell completion
// writes it is "photos"), so that entries are joined with one; a root ("/",
// "C:\\") keeps its own.
static std::string trailing_separators_dropped(const char* path)
{
    size_t root = platform_path_root_length(path);
    size_t end = strlen(path);
    while (end > root && platform_path_separator(path[end - 1]))
        --end;
    return std::string(path, end);
}

// parent and name joined by one separator; a root already ends with one.
static std::string path_join(const std::string& parent, const std::string& name)
{
    std::string path = parent;
    if (path.empty() || !platform_path_separator(path.back()))
        path += PATH_SEPARATOR;
    return path + name;
}

bool walker_start(Walker* walker, const char* path, size_t limit)
{
    walker->limit = limit;
    walker->stack.clear();
    auto directory = std::make_shared<WalkDirectory>();
    directory->path = trailing_separators_dropped(path);
    if (directory->path.size() + 5 > limit) {
        fputs(too_long(directory->path).c_str(), stderr);
        return false;
    }
    int err = platform_directory_open_path(path, &directory->handle.value);
    if (err == 0)
        err = level_push(walker, std::move(directory), nullptr);
    if (err != 0) {
        fputs(scan_failure(path, err).c_str(), stderr);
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
        std::string entry_path = path_join(level.directory->path, entry.name);
        if (entry.kind == ENTRY_BAD_NAME) {
            // No text of the program can name it, so it is left out, said.
            step->kind = STEP_MESSAGE;
            step->message = "the name " + name_shown(entry_path) + " is not valid Unicode, skipped\n";
            return true;
        }
        size_t length = entry_path.size();
        if (length > SCAN_PATH_MAX) {
            step->kind = STEP_MESSAGE;
            step->message = too_long(entry_path);
            return true;
        }
        if (entry.kind == ENTRY_FILE) {
            step->kind = STEP_FILE;
            step->directory = level.directory;
            step->name = entry.name;
            step->inode = entry.inode;
            step->path = std::move(entry_path);
            return true;
        }
        // A subdirectory is walked at once, before the entries after it. It
        // is opened through its parent and never through a link, so one put
        // in its place since the parent was listed is refused, not followed.
        step->kind = STEP_MESSAGE;
        auto directory = std::make_shared<WalkDirectory>();
        directory->path = std::move(entry_path);
        if (length + 5 > walker->limit) {
            step->message = too_long(directory->path);
            return true;
        }
        std::string directory_path = directory->path;
        const VolumeTrust parent = level.directory->volume;
        int err = platform_directory_open(&level.directory->handle.value, entry.name.c_str(),
                                          &directory->handle.value);
        if (err == 0)
            err = level_push(walker, std::move(directory), &parent);  // level is no longer valid
        if (err != 0) {
            step->message = scan_failure(directory_path, err);
            return true;
        }
        step->kind = STEP_DIRECTORY;
        return true;
    }
    return false;
}
