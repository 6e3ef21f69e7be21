#include "platform/platform.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

StorageSettings storage_settings = {
    "/etc/fstab",
    "/proc/self/mountinfo",
    "/dev/disk",
    {"/media", "/run/media"},
};

struct MountEntry {
    std::string source;
    std::string mount_point;
    uint64_t device = 0;  // major:minor of the mounted file system; 0 when unknown
};

// The tables write blanks, tabs, line breaks and backslashes in names as
// three octal digits after a backslash.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

uint64_t device_number(unsigned major, unsigned minor)
{
    return static_cast<uint64_t>(makedev(major, minor));
}

// The mountinfo table: "ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS
// [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS". False when it cannot be read,
// which leaves nothing to go on.
bool mounts_read(std::vector<MountEntry>* mounts)
{
    std::ifstream in(storage_settings.mount_table);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields = fields_of(line);
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 5 || dash + 2 >= fields.size())
            continue;
        MountEntry entry;
        entry.mount_point = unescaped(fields[4]);
        entry.source = unescaped(fields[dash + 2]);
        unsigned major = 0;
        unsigned minor = 0;
        if (sscanf(fields[2].c_str(), "%u:%u", &major, &minor) == 2 && major != 0)
            entry.device = device_number(major, minor);
        mounts->push_back(entry);
    }
    return true;
}

struct FstabEntry {
    std::string source;
    std::string mount_point;
};

std::vector<FstabEntry> fstab_read()
{
    std::vector<FstabEntry> entries;
    std::ifstream in(storage_settings.fstab);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields = fields_of(line);
        if (fields.size() < 2 || fields[0][0] == '#')
            continue;
        FstabEntry entry;
        entry.source = unescaped(fields[0]);
        entry.mount_point = unescaped(fields[1]);
        if (entry.mount_point.size() > 1 && entry.mount_point.back() == '/')
            entry.mount_point.pop_back();
        if (entry.mount_point[0] == '/')
            entries.push_back(entry);
    }
    return entries;
}

// Whether path is directory or lies below it.
bool lies_under(const std::string& path, const std::string& directory)
{
    if (directory == "/")
        return true;
    return path.compare(0, directory.size(), directory) == 0 &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

bool mounted_at(const std::vector<MountEntry>& mounts, const std::string& mount_point)
{
    for (const MountEntry& mount : mounts)
        if (mount.mount_point == mount_point)
            return true;
    return false;
}

// Whether something is mounted at a point between directory (excluded) and
// path (included): the files there are reachable.
bool mounted_below(const std::vector<MountEntry>& mounts, const std::string& directory, const std::string& path)
{
    for (const MountEntry& mount : mounts)
        if (mount.mount_point.size() > directory.size() && lies_under(mount.mount_point, directory) &&
            lies_under(path, mount.mount_point))
            return true;
    return false;
}

// The block device a source names, through the system's links for UUID=,
// LABEL=, PARTUUID= and PARTLABEL=; 0 when it names none here.
uint64_t source_device(const std::string& source)
{
    static const struct {
        const char* prefix;
        const char* folder;
    } tags[] = {{"UUID=", "/by-uuid/"}, {"LABEL=", "/by-label/"}, {"PARTUUID=", "/by-partuuid/"},
                {"PARTLABEL=", "/by-partlabel/"}};
    std::string node = source;
    for (const auto& tag : tags) {
        size_t length = strlen(tag.prefix);
        if (source.compare(0, length, tag.prefix) == 0)
            node = storage_settings.device_links + tag.folder + source.substr(length);
    }
    struct stat st;
    if (node[0] != '/' || stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_rdev);
}

// Whether the file system source names is mounted anywhere: by the same
// name, or the same block device under another name.
bool source_mounted(const std::vector<MountEntry>& mounts, const std::string& source)
{
    uint64_t device = source_device(source);
    for (const MountEntry& mount : mounts) {
        if (mount.source == source || (device != 0 && (mount.device == device || source_device(mount.source) == device)))
            return true;
    }
    return false;
}

// A folder that cannot hold the files recorded under it: absent, or an
// empty directory. One with anything in it may hold them moved about.
bool folder_unused(const std::string& path)
{
    bool empty = false;
    int err = platform_directory_empty(path.c_str(), &empty);
    return err == 0 ? empty : platform_error_missing(err);
}

// Under the deepest mount point of the file-system table that path lies
// under, when that one is not mounted, its file system is mounted nowhere
// else and its folder holds nothing.
bool fstab_away(const std::vector<MountEntry>& mounts, const std::string& path, std::string* where)
{
    std::vector<FstabEntry> entries = fstab_read();
    const FstabEntry* deepest = nullptr;
    for (const FstabEntry& entry : entries)
        if (lies_under(path, entry.mount_point) && (deepest == nullptr || entry.mount_point.size() > deepest->mount_point.size()))
            deepest = &entry;
    if (deepest == nullptr || mounted_at(mounts, deepest->mount_point) ||
        mounted_below(mounts, deepest->mount_point, path) || source_mounted(mounts, deepest->source) ||
        !folder_unused(deepest->mount_point))
        return false;
    *where = deepest->mount_point;
    return true;
}

// Under ROOT/USER/LABEL of a removable disk, when that folder is absent or an
// empty folder nothing is mounted on, and no mounted file system carries LABEL.
bool label_away(const std::vector<MountEntry>& mounts, const std::string& path, std::string* where)
{
    for (const std::string& root : storage_settings.removable_roots) {
        if (!lies_under(path, root) || path.size() <= root.size() + 1)
            continue;
        size_t user_end = path.find('/', root.size() + 1);
        if (user_end == std::string::npos)
            continue;
        size_t label_end = path.find('/', user_end + 1);
        if (label_end == std::string::npos || label_end == user_end + 1)
            continue;
        std::string folder = path.substr(0, label_end);
        std::string label = path.substr(user_end + 1, label_end - user_end - 1);
        if (mounted_at(mounts, folder) || mounted_below(mounts, folder, path) || !folder_unused(folder))
            return false;
        // The disk may be mounted elsewhere: under its label by the same
        // system's rule for another user, by hand, or found by its label.
        uint64_t device = source_device("LABEL=" + label);
        for (const MountEntry& mount : mounts) {
            size_t slash = mount.mount_point.rfind('/');
            if (mount.mount_point.compare(slash + 1, std::string::npos, label) == 0 || mount.source == "LABEL=" + label ||
                (device != 0 && (mount.device == device || source_device(mount.source) == device)))
                return false;
        }
        *where = folder;
        return true;
    }
    return false;
}

}  // namespace

StorageAway platform_storage_away(const char* path, std::string* where)
{
    std::vector<MountEntry> mounts;
    if (path[0] != '/' || !mounts_read(&mounts))
        return STORAGE_HERE;
    if (fstab_away(mounts, path, where))
        return STORAGE_NOT_MOUNTED;
    if (label_away(mounts, path, where))
        return STORAGE_LABEL_GONE;
    return STORAGE_HERE;
}

StorageSettings platform_storage_settings()
{
    return storage_settings;
}

void platform_storage_settings_set(const StorageSettings& settings)
{
    storage_settings = settings;
}
